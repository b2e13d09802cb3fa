/*
 * Builds the complete setting that the text editor tests click through: project state, studio
 * state, timers, a shown window and the editor itself. Edits made in the widgets reach the
 * project, and tests read the result back from the first clip, count undo steps or look at the
 * recorded reports. Delays run on the rig's timers, so they pass when a test advances them.
 */
#pragma once

// A text clip editor on two text clips of a real project, inside a window that provides a
// recording studio state, with the content debounce on a hand-moved clock.

#include "app/widgets/inspector/text_clip_settings_editor.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/studio_harness.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPalette>
#include <QVBoxLayout>

namespace kestrovan::testkit {

struct TextEditorRig {
    explicit TextEditorRig(const TextOverlayData& data = defaultTextOverlay()) {
        OverlayClip first = overlayClip("t1", 0, 0, 5000, "textOverlay");
        first.text = data;
        OverlayClip second = overlayClip("t2", 1, 0, 5000, "textOverlay");
        second.text = defaultTextOverlay();
        project.loadClips({}, {first, second});
        // Provided before the editor is built, so the editor finds the studio state from the
        // start.
        provideStudioState(&window, &studio.state);
        // The panels' dark surface, so the saved pictures read as in the editor.
        QPalette dark = window.palette();
        dark.setColor(QPalette::Window, QColor(0x0F, 0x15, 0x20));
        dark.setColor(QPalette::WindowText, QColor(0xE2, 0xE8, 0xF0));
        dark.setColor(QPalette::Base, QColor(0x11, 0x18, 0x27));
        dark.setColor(QPalette::Text, QColor(0xE2, 0xE8, 0xF0));
        window.setPalette(dark);
        window.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&window);
        other = new QLineEdit(&window);
        column->addWidget(other);
        editor = new TextClipSettingsEditor(project.state, "t1", &window, timers);
        column->addWidget(editor);
        column->addStretch(1);
        window.resize(340, 1100);
        window.show();
        window.activateWindow();
        settle();
    }

    // Reads from the project and not from the widgets, so a test sees what was really committed.
    // An empty title comes back if the clip is gone or has no text.
    TextOverlayData text() const {
        for (const OverlayClip& clip : project.state.timeline().overlayClips) {
            if (clip.clipId == "t1" && clip.text) return *clip.text;
        }
        return {};
    }
    size_t undoSteps() const { return project.state.undoStack().size(); }
    void settle() const {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
    void screenshot(const QString& name) {
        const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/text_editor";
        QDir().mkpath(dir);
        window.grab().save(dir + "/" + name + ".png");
    }

    // The order matters: members are destroyed from last to first, so the window deletes the
    // editor while the timers and both states that it uses still exist.
    ProjectStateHarness project;
    StudioHarness studio;
    ManualDelayTimers timers;
    QWidget window;
    QLineEdit* other = nullptr;
    TextClipSettingsEditor* editor = nullptr;
};

}  // namespace kestrovan::testkit
