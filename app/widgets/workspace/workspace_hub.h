#pragma once

// What each part of the video workspace (media import, the preview worlds, the project session) reads
// of the whole: the collaborators, the state objects bound now, whether the workspace is still on
// screen, and the shared ways to speak to the user. The workspace itself is the hub; a part's tests
// hand it a small stand-in. The parts reach each other through workspace_parts.h.

#include "app/diagnostics/failure_vocabulary.h"
#include "app/widgets/workspace/video_workspace_services.h"

#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>

class QWidget;

namespace kestrovan {

class BackgroundWork;
class DelayTimers;

class WorkspaceHub {
public:
    virtual ~WorkspaceHub() = default;

    virtual const VideoWorkspaceServices& services() const = 0;
    virtual const VideoWorkspaceHeld& held() const = 0;
    virtual DelayTimers& delayTimers() const = 0;
    // Where the parts start what runs on without a waiter, so that the workspace waits for it as it goes.
    virtual BackgroundWork& backgroundWork() = 0;

    // Asynchronous steps hold the token and stop quietly after a wait once it reads false (the
    // workspace was destroyed); they also stop once the workspace is no longer mounted.
    virtual std::shared_ptr<bool> aliveToken() const = 0;
    virtual bool isMounted() const = 0;
    virtual bool isDisposed() const = 0;

    // The message bar, analytics and failure reports.
    virtual void showMessage(const QString& text) = 0;
    virtual void track(const QString& name, const QVariantMap& properties) = 0;
    virtual void reportCapturedFailure(std::exception_ptr error, FailureOperation operation) = 0;
    // The widget dialogs open over: the given one, else the workspace's view (none before it exists).
    virtual QWidget* dialogContext(QWidget* context = nullptr) const = 0;
    // Runs the work after the current frame, while the workspace is still mounted.
    virtual void afterFrame(std::function<void()> work) = 0;
    // The stage rebuilds.
    virtual void notifyChanged() = 0;
    // The project chosen in the menu's Open Project dialog opens.
    virtual void openChosenProject(const SavedProjectInfo& entry) = 0;
};

}  // namespace kestrovan
