#pragma once

#include "app/preview/preview_decode_preferences.h"
#include "app/util/system_opener.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class QVBoxLayout;

namespace kestrovan {

class BillingState;
class CrashReporting;
class DesktopAnalytics;
class PanelHeader;
class StudioState;
class UpdateState;

// The account panel's own state: the two sign-in fields live in the panel's widgets; this holds the
// date text the update card shows.
struct AccountPanelState {
    // "Dec 1, 2025" for an ISO 8601 date (UTC date when the text has a zone, as written otherwise);
    // "—" for none, the empty text and anything that is not a date.
    static QString formatDate(const std::optional<QString>& text);
};

// The right panel "Account": product lockup, the update card's place, sign-in or the signed-in user,
// the last account failure, the usage-analytics switch, the error-report switch, the preview
// acceleration switch and the AI music notice. It follows its objects' announcements itself.
class AccountPanel : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        StudioState* studio = nullptr;
        BillingState* billing = nullptr;
        DesktopAnalytics* analytics = nullptr;  // none: no usage card
        CrashReporting* crashReporting = nullptr;  // none: the process-wide service
        UpdateState* updates = nullptr;            // none: no update card
        SystemOpener openChangelog;                // none: xdg-open
    };

    explicit AccountPanel(Dependencies dependencies, QWidget* parent = nullptr);
    ~AccountPanel() override;

    PanelHeader* header() const { return header_; }
    QLineEdit* emailField() const { return email_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* logInButton() const { return logIn_; }
    QPushButton* createAccountButton() const { return createAccount_; }
    QPushButton* forgotPasswordButton() const { return forgotPassword_; }
    QPushButton* logOutButton() const { return logOut_; }
    QWidget* loginCard() const { return loginCard_; }
    QWidget* userInfoCard() const { return userInfoCard_; }
    QLabel* userNameLabel() const { return userName_; }
    QLabel* errorBox() const { return errorBox_; }
    QWidget* diagnosticsCard() const { return diagnosticsCard_; }
    // The "App Updates" card as last built; none without an update state.
    QWidget* updateCard() const { return updateCard_; }
    QCheckBox* usageSwitch() const { return usageSwitch_; }
    QLabel* installLabel() const { return installLabel_; }
    QCheckBox* crashSwitch() const { return crashSwitch_; }
    QPushButton* testReportButton() const { return testReport_; }
    QLabel* crashStatusLabel() const { return crashStatus_; }
    QCheckBox* previewSwitch() const { return previewSwitch_; }
    QLabel* restartNote() const { return restartNote_; }
    QLabel* disclosure() const { return disclosure_; }
    PreviewDecodeMode previewMode() const { return previewMode_; }
    bool restartNeeded() const { return restartNeeded_; }

    // Submits the sign-in form (the button and "done" in the password field).
    QCoro::Task<void> submitLogin();
    QCoro::Task<void> logOutNow();

    // Whether "Forgot password" is offered for this state.
    static bool offersForgotPassword(bool signedIn, const std::optional<QString>& errorMessage);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The header over a scrolling column; the sections below fill the column top to bottom.
    QVBoxLayout* buildFrame();
    QWidget* buildUpdateSlot(QWidget* content);
    QWidget* buildLoginCard(QWidget* content);
    QWidget* buildUserInfoCard(QWidget* content);
    QWidget* buildErrorBox(QWidget* content);
    QWidget* buildDiagnosticsCard(QWidget* content);
    QWidget* buildCrashReportingCard(QWidget* content);
    QWidget* buildPreviewDecodeCard(QWidget* content);
    QWidget* buildAiMusicDisclosure(QWidget* content);
    void refresh();
    void rebuildUpdateCard();
    CrashReporting& crash() const;

    Dependencies deps_;
    int crashListener_ = 0;
    PanelHeader* header_ = nullptr;
    QWidget* loginCard_ = nullptr;
    QWidget* userInfoCard_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* logIn_ = nullptr;
    QPushButton* createAccount_ = nullptr;
    QPushButton* forgotPassword_ = nullptr;
    QPushButton* logOut_ = nullptr;
    QLabel* userName_ = nullptr;
    QLabel* errorBox_ = nullptr;
    QWidget* diagnosticsCard_ = nullptr;
    QWidget* updateSlot_ = nullptr;
    QWidget* updateCard_ = nullptr;
    QCheckBox* usageSwitch_ = nullptr;
    QLabel* installLabel_ = nullptr;
    QCheckBox* crashSwitch_ = nullptr;
    QPushButton* testReport_ = nullptr;
    QLabel* crashStatus_ = nullptr;
    QCheckBox* previewSwitch_ = nullptr;
    QLabel* restartNote_ = nullptr;
    QLabel* disclosure_ = nullptr;
    PreviewDecodeMode previewMode_ = PreviewDecodeMode::automatic;
    bool restartNeeded_ = false;
};

}  // namespace kestrovan
