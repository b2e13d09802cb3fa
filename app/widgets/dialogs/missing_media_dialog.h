#pragma once

// The "Link media" dialog: the project's missing (or, after an export, unreadable) media, relinked
// one by one or by folder on a copy of the project, which the dialog answers when it closes with
// "Done" or "Retry export". "Cancel" answers none and drops the relinks.

#include "app/project/missing_media_dialog_state.h"

#include <QDialog>

#include <array>
#include <vector>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrovan {

// The table's rows, drawn by one widget (a project may list hundreds): type, name, last path and
// duration; a click on a row announces its index.
class MissingMediaRows : public QWidget {
    Q_OBJECT
public:
    enum Column { type, name, path, duration };
    static constexpr int rowHeight = 34;

    explicit MissingMediaRows(QWidget* parent = nullptr);
    void setItems(const std::vector<MissingMediaItem>& items);
    int rowCount() const { return static_cast<int>(rows_.size()); }
    QString cellText(int row, Column column) const;
    QRect rowRect(int row) const;

signals:
    void rowClicked(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int rowAt(QPoint point) const;
    std::vector<std::array<QString, 4>> rows_;
    int hovered_ = -1;
};

class MissingMediaDialog : public QDialog {
    Q_OBJECT
public:
    // Without a picker the dialog asks through file dialogs of its own.
    MissingMediaDialog(Project project, QStringList unreadablePaths, std::shared_ptr<MediaLinkPicker> picker = nullptr,
                       QWidget* parent = nullptr);
    ~MissingMediaDialog() override;

    // Shows the dialog over the window of `context`, window-modal (a click beside it does not close
    // it); the repaired project, or none.
    static QCoro::Task<std::optional<Project>> ask(QWidget* context, Project project, QStringList unreadablePaths,
                                                   std::shared_ptr<MediaLinkPicker> picker = nullptr);

    MissingMediaDialogState& state() { return *state_; }
    MissingMediaRows& rows() { return *rows_; }
    // The answer, once the primary button closed the dialog.
    const std::optional<Project>& repairedProject() const { return result_; }
    void rebuild();

private:
    void pressPrimary();
    void clickRow(int row);

    MissingMediaDialogState* state_;
    std::optional<Project> result_;
    MissingMediaRows* rows_ = nullptr;
    std::vector<MissingMediaItem> items_;
    QLabel* countLabel_ = nullptr;
    QCheckBox* folderOption_ = nullptr;
    QPushButton* primary_ = nullptr;
    bool complete_ = false;
};

}  // namespace kestrovan
