#pragma once

// The workspace's save bar, under the header: while a save of a project fails it says which project
// and why, in the error's colours, with "Try Again"; it stays until a save of that project succeeds.
// After a save that found the project's files removed and wrote them again it says so, until its close
// button is pressed. Hidden otherwise. It reads the project library state and announces when it shows
// or hides, so the workspace can lay the stage out again.

#include <QFrame>
#include <QPointer>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace kestrovan {

class ProjectLibraryState;

class ProjectSaveBar : public QFrame {
    Q_OBJECT
public:
    explicit ProjectSaveBar(QWidget* parent = nullptr);

    // Follows another library (none hides the bar).
    void setLibrary(ProjectLibraryState* library);
    // What "Try Again" does: the workspace writes the failed saves again.
    std::function<void()> onTryAgain;

    bool showsFailure() const { return showsFailure_; }
    QString text() const;
    QPushButton* tryAgainButton() const { return tryAgain_; }
    QToolButton* closeButton() const { return close_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void shownChanged();

private:
    void refresh();

    QPointer<ProjectLibraryState> library_;
    QMetaObject::Connection listener_;
    QLabel* label_;
    QPushButton* tryAgain_;
    QToolButton* close_;
    bool showsFailure_ = false;
};

}  // namespace kestrovan
