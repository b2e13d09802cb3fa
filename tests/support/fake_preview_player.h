/*
 * Keeps playback state without any media: open, seek, jump and setVolume store the values that the
 * getters and public fields give back, while play, pause and stop only add to the log. The
 * position therefore never advances by itself. Scripted failures are thrown after the call is
 * logged, so a refused call still shows up in calls.
 */
#pragma once

// A preview player that records every call as one line of text, answers at once, and emits its
// streams only when the test says so.

#include "app/util/delay_timers.h"
#include "app/player/preview_player.h"

#include <QStringList>

#include <stdexcept>

namespace kestrovan::testkit {

class FakePreviewPlayer final : public PreviewPlayer {
public:
    QCoro::Task<void> open(std::vector<PreviewMediaItem> playlist, int index, bool play) override {
        QStringList items;
        // Keeps just the file name and start: /media/a.mp4 from 1500 becomes a.mp4@1500, and
        // opening it alone at index 0 to play logs "open [a.mp4@1500] 0 play".
        for (const auto& item : playlist) items << item.path.section('/', -1) + "@" + QString::number(item.startMs);
        calls << QString("open [%1] %2%3").arg(items.join(","), QString::number(index), play ? " play" : "");
        // Thrown before any state changes, so the earlier playlist, index and position remain. The
        // message names the first item, so the playlist must not be empty.
        if (failOpen) throw std::runtime_error("Could not open " + playlist.front().path.toStdString() + ": unrecognized file format");
        this->playlist = std::move(playlist);
        playlistIndex = index;
        // The parameter hides the member and has just been moved from, hence this->. The index is
        // not checked and must lie inside the playlist.
        position = this->playlist[index].startMs;
        co_return;
    }
    QCoro::Task<void> play() override {
        calls << "play";
        co_return;
    }
    QCoro::Task<void> pause() override {
        calls << "pause";
        co_return;
    }
    QCoro::Task<void> stop() override {
        calls << "stop";
        co_return;
    }
    QCoro::Task<void> seek(int64_t positionMs) override {
        calls << "seek " + QString::number(positionMs);
        // Set before the refusal or the wait, so positionMs() already gives the target while a
        // delayed seek is pending, and also after a refused one.
        position = positionMs;
        if (failSeeks) throw std::runtime_error("seek refused");
        // Both the timers and a positive delay are needed for a wait; otherwise the seek finishes
        // at once.
        if (seekTimers && seekDelayMs > 0) {
            QCoro::Task<void> waiting = waitFor(*seekTimers, seekDelayMs);
            co_await std::move(waiting);
        }
    }
    QCoro::Task<void> jump(int index) override {
        calls << "jump " + QString::number(index);
        playlistIndex = index;
        // With confirmJumps off the index still changes but no signal follows, so the test can
        // send the confirmation late or not at all.
        if (confirmJumps) emit playlistIndexChanged(index);
        co_return;
    }
    QCoro::Task<void> setVolume(double volume0To100) override {
        calls << "volume " + QString::number(volume0To100);
        volumeValue = volume0To100;
        co_return;
    }
    void setProperty(const QString& name, const QString& value) override {
        calls << "set " + name + "=" + value;
        if (failingProperties.contains(name)) throw std::runtime_error("property unavailable");
    }
    void command(const QStringList& arguments) override {
        calls << "command " + arguments.join(' ');
        if (failingCommands.contains(arguments.value(0))) throw std::runtime_error("command unavailable");
    }
    int64_t positionMs() const override { return position; }
    double volume() const override { return volumeValue; }
    void dispose() override { calls << "dispose"; }

    // Calls that set this property, in order.
    QStringList settings(const QString& name) const { return calls.filter("set " + name + "="); }
    void forget() { calls.clear(); }

    QStringList calls;
    // Properties match by full name, commands by their first argument alone, whatever follows it.
    QStringList failingProperties, failingCommands;
    bool failOpen = false;
    bool failSeeks = false;
    // Seeks that take this long on these timers (none when null).
    DelayTimers* seekTimers = nullptr;
    int seekDelayMs = 0;
    bool confirmJumps = true;
    std::vector<PreviewMediaItem> playlist;
    int playlistIndex = 0;
    int64_t position = 0;
    double volumeValue = 100;
};

}  // namespace kestrovan::testkit
