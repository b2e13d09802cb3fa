// Settings and state files the editor reads from its support folder at start-up and later: the crash
// reporting choice, the preview decode preference, the analytics state with its queue, the stored
// session and a waveform's cached peaks.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include "app/account/billing_session.h"
#include "app/account/credential_store.h"
#include "app/analytics/desktop_analytics.h"
#include "app/audio/waveform_cache.h"
#include "app/diagnostics/crash_reporting_preference.h"
#include "app/preview/preview_decode_preferences.h"
#include "app/util/ffmpeg_resolver.h"

#include <QDir>

#include <qcoro/qcorotask.h>

#include <cmath>

namespace kestrovan::fuzz {
namespace {

// Picks one of five readers of small state files, writes the input where that reader looks and
// runs it. XDG_DATA_HOME points into the scratch folder for the length of a run, and that has to
// happen before a file is written or a reader starts. Only the waveform reader's result is
// checked; the others just have to return without an exception.
constexpr const char* kSettingsTarget = "settings_files";

// The support folder of these reads lives in the scratch folder; the user's own is never touched.
class ScratchSupportFolder {
public:
    // The old value is saved in the initialiser list, before the body overwrites it.
    ScratchSupportFolder() : previous_(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", (fuzzScratchFolder() + QStringLiteral("/xdg")).toUtf8());
    }
    ~ScratchSupportFolder() {
        // A null value means the variable was not set, so it is removed again; one that was set
        // but empty is put back as empty.
        if (previous_.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", previous_);
    }
    // The file names written for the crash-reporting, preview and session readers repeat this
    // folder as "xdg/Kestrovan", so they must change together.
    QString path() const { return fuzzScratchFolder() + QStringLiteral("/xdg/Kestrovan"); }

private:
    QByteArray previous_;
};

// The co_return is never reached, but it makes this function a coroutine: the exception is then
// kept in the task and thrown when it is awaited, not at the call.
QCoro::Task<AudioProbeResult> refuseAudioProbe(QString) {
    throw std::runtime_error("no audio probe while fuzzing");
    co_return AudioProbeResult{};
}

void runSettingsFilesTarget(const uint8_t* data, size_t size) {
#ifdef KESTROVAN_FUZZ_PROGRAM
    // A waveform whose cache does not read is decoded again with ffmpeg: not in a fuzzing loop.
    static const bool noFfmpeg = [] {
        // Unlike XDG_DATA_HOME, these changes are not undone. The resolver's cache is cleared
        // after them, so a path found earlier is not used again.
        qputenv("PATH", "");
        qunsetenv("FFMPEG_BINARY_PATH");
        FfmpegResolver::clearCacheForTesting();
        return true;
    }();
    (void)noFfmpeg;
#endif
    // The count covers cases 0 to 3 and the default branch, which is reader 4. A new reader needs
    // a new count, a case and a seed.
    const SelectedInput input = selectReader(data, size, 5);
    const QByteArray bytes = inputBytes(input.data, input.size);
    const ScratchSupportFolder support;
    switch (input.reader) {
    case 0:
        writeScratchFile(QStringLiteral("xdg/Kestrovan/crash-reporting.json"), bytes);
        (void)CrashReportingPreference::read(support.path());
        break;
    case 1:
        writeScratchFile(QStringLiteral("xdg/Kestrovan/preferences/preview_decode.json"), bytes);
        (void)PreviewDecodePreferences::loadMode();
        break;
    case 2: {
        const QString folder = fuzzScratchFolder() + QStringLiteral("/analytics");
        writeScratchFile(QStringLiteral("analytics/analytics_state.json"), bytes);
        DesktopAnalytics::Options options;
        options.stateDirectory = folder;
        // A loopback address keeps requests on this machine, and the empty writeState below leaves
        // the input file as written.
        options.serverBaseUrl = [] { return QStringLiteral("http://127.0.0.1:1"); };
        options.writeState = [](const QString&, const QByteArray&) {};
        DesktopAnalytics analytics(options);
        analytics.init();
        break;
    }
    case 3: {
        writeScratchFile(QStringLiteral("xdg/Kestrovan/credentials/session.json"), bytes);
        FileCredentialStore store(support.path());
        // The bytes are also parsed directly afterwards, so the parser sees them even when the
        // store returns nothing.
        if (const std::optional<QByteArray> stored = store.read()) (void)parseStoredBillingSession(*stored);
        (void)parseStoredBillingSession(bytes);
        break;
    }
    default: {
        AudioAsset asset;
        asset.id = QStringLiteral("fuzz-audio");
        asset.sourcePath = fuzzScratchFolder() + QStringLiteral("/no-such-audio.wav");
        asset.durationMs = 1000;
        // writeScratchFile takes a path relative to the scratch folder, so the cache's own path is
        // converted. Asking WaveformCache for it keeps the file where peaksFor looks for this
        // asset.
        writeScratchFile(QDir(fuzzScratchFolder()).relativeFilePath(WaveformCache::cacheFilePath(asset)), bytes);
        WaveformCache cache(&refuseAudioProbe);
        // Nothing here catches an exception, so peaksFor has to handle the refused probe itself.
        const std::vector<double> peaks = QCoro::waitFor(cache.peaksFor(asset));
        for (const double peak : peaks) KESTROVAN_FUZZ_CHECK(kSettingsTarget, std::isfinite(peak));
        break;
    }
    }
}

std::vector<QByteArray> settingsFilesSeeds() {
    // Four peaks stand beside a bucketCount of 240, so the two do not agree.
    std::vector<QByteArray> peaks = {selectorSeed(4, R"({"peaks":[0.1,0.5,1.0,0.25],"bucketCount":240})")};
    return {selectorSeed(0, R"({"enabled":false,"decidedAt":"2024-05-01T10:00:00Z"})"),
            selectorSeed(1, R"({"mode":"on"})"),
            selectorSeed(2, R"({"installId":"7d5f","sessionCount":3,"queue":[{"event":"app_opened","properties":{"n":1},"at":"2024-05-01T10:00:00Z"}]})"),
            selectorSeed(3, R"({"accessToken":"a.b.c","refreshToken":"r","expiresAt":1893456000,"user":{"id":"u1","email":"rider@example.com"}})"),
            peaks.front()};
}

KESTROVAN_REGISTER_FUZZ_TARGET(kSettingsTarget, InputShape::json, runSettingsFilesTarget, settingsFilesSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
