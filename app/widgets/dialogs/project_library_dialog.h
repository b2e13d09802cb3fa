#pragma once

// The "Projects" dialog: the saved projects of the project library, each with Open and Delete; it
// answers the entry whose Open was pressed, or none.

#include "app/timeline/project_repository.h"

#include <QDialog>
#include <QFrame>
#include <QHash>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kestrovan {

class ProjectLibraryState;

// A turning arc while something loads.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int angle_ = 0;
    int timer_ = 0;
};

// A centred notice: an icon, a title and a line of text.
class MessageState : public QWidget {
    Q_OBJECT
public:
    MessageState(const QString& iconName, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    void set(const QString& iconName, const QString& title, const QString& subtitle);
    QString iconName() const { return iconName_; }
    QString title() const;
    QString subtitle() const;

private:
    QString iconName_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* subtitle_;
};

// The film icon shown in place of a thumbnail.
class ProjectThumbnailFallback : public QWidget {
    Q_OBJECT
public:
    explicit ProjectThumbnailFallback(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A 72 x 44 rounded box showing the image at the path scaled to cover it, or the fallback when the
// path is empty or names no file (tested when the box is made) or holds no decodable image (found
// when it is first drawn: a long list decodes only what it shows).
class ProjectThumbnail : public QWidget {
    Q_OBJECT
public:
    explicit ProjectThumbnail(const std::optional<QString>& path, QWidget* parent = nullptr);
    // Decodes the image if that has not happened yet.
    bool showsImage();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load();
    void showFallback();

    QString path_;  // empty once decoded or failed
    QImage image_;
    ProjectThumbnailFallback* fallback_ = nullptr;
};

// One saved project: thumbnail, name, counts and time, Delete and Open.
class ProjectTile : public QFrame {
    Q_OBJECT
public:
    ProjectTile(const SavedProjectInfo& entry, ProjectLibraryState* library, QWidget* parent = nullptr);
    const SavedProjectInfo& entry() const { return entry_; }

    // Asks "Delete project?" and, when confirmed while the tile is still shown, deletes the project
    // and tells how it went in the window's message bar.
    QCoro::Task<void> confirmAndDelete();

signals:
    void openRequested(const SavedProjectInfo& entry);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool shown() const;

    SavedProjectInfo entry_;
    QPointer<ProjectLibraryState> library_;
};

// The tiles of the library in a scroll area, 8 px apart with 12 px around them. Only the tiles
// that come into view are made: a library of hundreds opens as fast as one of ten.
class ProjectTileList : public QWidget {
    Q_OBJECT
public:
    static constexpr int tileHeight = 64;
    static constexpr int spacing = 8;
    static constexpr int padding = 12;

    ProjectTileList(ProjectLibraryState* library, QScrollArea* scroll);
    // Keeps the tiles of entries still listed unchanged; the others go.
    void setEntries(const std::vector<SavedProjectInfo>& entries);
    // The tile of the entry at `index`, made now if it was not yet.
    ProjectTile* tileAt(int index);
    int entryCount() const { return static_cast<int>(entries_.size()); }

signals:
    void openRequested(const SavedProjectInfo& entry);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeTiles();
    void makeVisibleTiles();
    QRect tileRect(int index) const;

    QPointer<ProjectLibraryState> library_;
    QScrollArea* scroll_;
    std::vector<SavedProjectInfo> entries_;
    QHash<QString, ProjectTile*> tiles_;
};

// Asks whether to delete the named project: true for "Delete"; "Cancel", Escape or a click beside
// the question give false.
QCoro::Task<bool> confirmProjectDeletion(QWidget* context, QString projectName);

class ProjectLibraryDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProjectLibraryDialog(ProjectLibraryState& library, QWidget* parent = nullptr);

    // Shows the dialog over the window of `context`; a click beside it closes it without an entry.
    static QCoro::Task<std::optional<SavedProjectInfo>> ask(QWidget* context, ProjectLibraryState& library);

    const std::optional<SavedProjectInfo>& chosen() const { return chosen_; }
    void choose(const SavedProjectInfo& entry);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    QPointer<ProjectLibraryState> library_;
    std::optional<SavedProjectInfo> chosen_;
    QStackedWidget* body_;
    BusySpinner* spinner_;
    MessageState* message_;
    ProjectTileList* list_;
    bool refreshStarted_ = false;
};

}  // namespace kestrovan
