/*
 * Tells the user about saves that failed, or about a notice the library holds, in a bar with one
 * text and one button at a time. setLibrary ties the bar to a library; from then on each of its
 * changed signals runs refresh, which reads the failures and the notice afresh and sets text,
 * button, colours and visibility from them. The buttons change nothing in the bar itself: one
 * calls the owner's onTryAgain, the other asks the library to dismiss its notice, and the bar
 * follows when the library next reports a change.
 */
#include "app/widgets/workspace/project_save_bar.h"

#include "app/project/project_library_texts.h"
#include "app/state/project_library_state.h"
#include "app/widgets/common/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace kestrovan {

ProjectSaveBar::ProjectSaveBar(QWidget* parent)
    : QFrame(parent), label_(new QLabel(this)), tryAgain_(new QPushButton(QStringLiteral("Try Again"), this)),
      close_(new QToolButton(this)) {
    setObjectName(QStringLiteral("project-save-bar"));
    label_->setObjectName(QStringLiteral("project-save-text"));
    label_->setWordWrap(true);
    tryAgain_->setObjectName(QStringLiteral("project-save-try-again"));
    tryAgain_->setFlat(true);
    close_->setObjectName(QStringLiteral("project-save-close"));
    close_->setText(QStringLiteral("\u2715"));
    close_->setAutoRaise(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->addWidget(label_, 1);
    layout->addWidget(tryAgain_);
    layout->addWidget(close_);
    // The callback is looked up at the click, so the owner may set it after construction; while it
    // is empty a click does nothing.
    connect(tryAgain_, &QPushButton::clicked, this, [this] {
        if (onTryAgain) onTryAgain();
    });
    connect(close_, &QToolButton::clicked, this, [this] {
        if (library_) library_->dismissSaveNotice();
    });
    hide();
}

void ProjectSaveBar::setLibrary(ProjectLibraryState* library) {
    // Setting the library that is already followed ends here, so the workspace can call this on
    // each rebuild.
    if (library == library_ && (library || !listener_)) return;
    disconnect(listener_);
    listener_ = {};
    library_ = library;
    if (library) listener_ = connect(library, &ProjectLibraryState::changed, this, &ProjectSaveBar::refresh);
    // The new library may already hold failures, so the bar doesn't wait for its next signal.
    refresh();
}

// refresh leaves the label alone when it hides the bar, so this still gives the last message then.
QString ProjectSaveBar::text() const { return label_->text(); }

// Must mirror the layout set in the constructor. Without frame margins, a width of 400 and one
// button 80 wide leave 400 - 16 - 8 - 86 = 290 for the label, whose wrapped height then competes
// with the button's.
int ProjectSaveBar::heightForWidth(int width) const {
    const QMargins margins = contentsMargins() + layout()->contentsMargins();
    const int buttons = (tryAgain_->isHidden() ? 0 : tryAgain_->sizeHint().width() + 6) +
                        (close_->isHidden() ? 0 : close_->sizeHint().width() + 6);
    const int labelWidth = std::max(80, width - margins.left() - margins.right() - buttons);
    const int buttonHeight = std::max(tryAgain_->isHidden() ? 0 : tryAgain_->sizeHint().height(), close_->sizeHint().height());
    return std::max(label_->heightForWidth(labelWidth), buttonHeight) + margins.top() + margins.bottom();
}

void ProjectSaveBar::refresh() {
    // isHidden reads the bar's own flag; isVisible would also be false while a parent is hidden.
    const bool wasShown = !isHidden();
    const bool wasFailure = showsFailure_;
    std::vector<ProjectSaveFailure> failures = library_ ? library_->saveFailures() : std::vector<ProjectSaveFailure>{};
    const std::optional<ProjectSaveNotice> notice = library_ ? library_->saveNotice() : std::nullopt;
    showsFailure_ = !failures.empty();
    QString text;
    if (showsFailure_) {
        // The newest failure speaks for all; each stays until its own project is saved.
        text = projectSaveFailureText(failures.back());
        // Three failures add " (3 projects are not saved.)" to the newest one's text.
        if (failures.size() > 1) text += QStringLiteral(" (%1 projects are not saved.)").arg(failures.size());
    } else if (notice) {
        text = projectSaveNoticeText(*notice);
    }
    const bool shown = !text.isEmpty();
    if (shown) {
        label_->setText(text);
        tryAgain_->setVisible(showsFailure_);
        close_->setVisible(!showsFailure_);
        const QRgb fill = showsFailure_ ? kThemeErrorDeepRgb : kThemeDividerRgb;
        const QRgb ink = showsFailure_ ? kThemeErrorBarTextRgb : kThemeTextRgb;
        setStyleSheet(QStringLiteral("#project-save-bar { background: %1; border-radius: %2px; }"
                                     "#project-save-bar QLabel, #project-save-bar QPushButton, #project-save-bar QToolButton { color: %3; }")
                          .arg(themeCss(fill)).arg(kThemeRadiusSmall).arg(themeCss(ink)));
    }
    // Visibility is set before the signal because the workspace's relayout checks isHidden. The
    // signal also goes out when the bar merely stays shown, since a new text may wrap to another
    // height.
    setVisible(shown);
    if (shown != wasShown || showsFailure_ != wasFailure || shown) emit shownChanged();
}

}  // namespace kestrovan
