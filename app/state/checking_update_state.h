#pragma once

#include "app/state/update_state.h"

#include <QFileDevice>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrovan {

class InstallerHandoff;

// The update state of the running editor: asks the update server at start-up and every six hours
// whether a newer release exists, keeps the last answer, installs an offered update and remembers
// which release notes the user has seen ("update_state.json" in the support directory).
class CheckingUpdateState : public UpdateState {
    Q_OBJECT
public:
    // Opens a file or address with the desktop's handler; answers the opener's exit code and throws
    // when it cannot be started.
    using Opener = std::function<QCoro::Task<int>(QString)>;

    struct Services {
        QString supportDirectory;                 // empty: the application support directory
        QString serverBaseUrl;                    // empty: the server in effect
        std::function<QString()> packageVersion;  // none: the build's version
        std::shared_ptr<InstallerHandoff> handoff;  // none: the install-tree hand-off
        Opener openInstaller;                     // none: xdg-open
        // Ends the process after the hand-off; none: leaves the event loop with the code.
        std::function<void(int)> exit;
        std::chrono::milliseconds phaseLimit{20'000};            // connect, answer and body of a check, each
        std::chrono::milliseconds checkInterval{21'600'000};     // six hours
        std::chrono::milliseconds downloadIdleLimit{30'000};     // an installer download that stalls this long ends
        std::chrono::milliseconds downloadLimit{3'600'000};      // the whole installer download
        qint64 maxInstallerBytes = 1024LL * 1024 * 1024;         // a larger installer is refused
    };

    explicit CheckingUpdateState(DesktopAnalytics* analytics, QObject* parent = nullptr);
    CheckingUpdateState(DesktopAnalytics* analytics, Services services, QObject* parent = nullptr);
    ~CheckingUpdateState() override;

    QCoro::Task<void> checkNow() override;
    QCoro::Task<bool> installUpdate() override;
    std::optional<UpdateStatusSnapshot> snapshot() const override { return status_; }
    QString errorMessage() const override { return errorMessage_.value_or(QString()); }
    bool isChecking() const override { return checking_; }
    bool installing() const override { return installing_; }
    std::optional<double> downloadProgress() const override { return downloadProgress_; }
    std::optional<QString> installStatus() const override { return installStatus_; }
    // The running version as "MAJOR.MINOR.PATCH"; "0.0.0" until the build's version has been read.
    QString runningVersion() const override { return currentVersion_; }
    // Stores the running version as seen at once, writes the state file on a worker and announces
    // once it is written.
    void markWhatsNewSeen() override;

    std::optional<QString> dismissedVersion() const { return dismissedVersion_; }
    QString channel() const { return channel_; }
    bool checkTimerActive() const { return timer_ && timer_->isActive(); }
    QString updatesDirectory() const;
    QString stateFilePath() const;

    // Downloads the release's installer into the updates folder and answers its path; a partly
    // written file is deleted when the download fails.
    QCoro::Task<QString> downloadInstaller(UpdateInstallerInfo installer);
    // Fails (and deletes the file) unless its SHA-256 is the given lower- or upper-case digest.
    QCoro::Task<void> verifyInstaller(QString path, std::optional<QString> sha256);
    // Runs the opener on the installer; throws "Could not open installer." when it fails.
    QCoro::Task<void> openInstaller(QString path);
    // Deletes old installers of the updates folder: a file named `keepFileName` and the `keepNewest`
    // newest others stay. Never fails.
    static void pruneInstallers(const QString& updatesFolder, const std::optional<QString>& keepFileName, int keepNewest);
    // What the user reads when the installer cannot be written: a full disk says so.
    static QString installerWriteFailureText(int osError, const QString& path);
    // The name a downloaded installer is stored under.
    static QString installerFileName(const QString& releaseFileName, qint64 nowMs);

    // Stops the periodic check.
    void dispose();

private:
    QCoro::Task<void> start();
    void loadPersisted();
    QCoro::Task<void> savePersisted();
    QCoro::Task<nlohmann::ordered_json> fetchStatus(QString versionSent);
    QString updateErrorMessage(const std::exception_ptr& failure) const;
    void track(const QString& name, const QList<QPair<QString, QVariant>>& properties);
    QList<QPair<QString, QVariant>> releaseProperties(const UpdateStatusSnapshot& status) const;
    void setInstallStatus(std::optional<QString> text);

    Services services_;
    QString baseUrl_;
    QString channel_ = QStringLiteral("prod");
    QString currentVersion_ = QStringLiteral("0.0.0");
    bool checking_ = false;
    bool installing_ = false;
    std::optional<double> downloadProgress_;
    std::optional<QString> installStatus_;
    std::optional<QString> errorMessage_;
    std::optional<UpdateStatusSnapshot> status_;
    std::optional<QString> dismissedVersion_;
    QPointer<QTimer> timer_;
    bool disposed_ = false;
};

}  // namespace kestrovan
