/*
 * Walks a shown widget tree and lists in words where text, icons or geometry do not fit. Each
 * visible widget goes through three checks: its own content, its place in the parent, and overlaps
 * among the widgets its layout places. Every check appends to one shared list, so a single pass
 * reports all problems instead of stopping at the first. Sizes are read as they stand, so the root
 * has to be shown and laid out before the call.
 */
#include "tests/support/screen_fit_check.h"

#include "app/widgets/common/elided_label.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QScrollBar>
#include <QToolButton>
#include <QWidget>

#include <vector>

namespace kestrovan::testkit {
namespace {

QString shortName(const QWidget* widget) {
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) name += QLatin1Char('#') + widget->objectName();
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    if (!text.isEmpty()) {
        // Longer texts are cut to 45 characters plus three dots, which makes 48 again.
        if (text.size() > 48) text = text.left(45) + QStringLiteral("...");
        name += QStringLiteral(" '") + text + QLatin1Char('\'');
    }
    return name;
}

// The scroll area whose viewport is `widget`, if it is one.
const QAbstractScrollArea* scrollAreaOfViewport(const QWidget* widget) {
    if (!widget) return nullptr;
    // A viewport is a child of its scroll area, but so are the scroll bars, hence the comparison
    // with `viewport()`.
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area && area->viewport() == widget ? area : nullptr;
}

// The widgets a layout places, its nested layouts included.
void laidOutWidgets(const QLayout* layout, std::vector<const QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        // An item may also be a spacer, which is neither widget nor layout and is passed over.
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) out.push_back(widget);
        else if (QLayout* inner = item->layout()) laidOutWidgets(inner, out);
    }
}

bool overlaps(const QRect& a, const QRect& b) {
    const QRect shared = a.intersected(b);
    // Both sides of the shared area must exceed one pixel, so neighbours that share a single row
    // or column through rounding do not count.
    return shared.width() > 1 && shared.height() > 1;
}

void checkText(const QWidget* widget, const QWidget* root, QStringList& problems) {
    const QString where = widgetPath(widget, root);
    // Shortened text is acceptable here as long as the tooltip carries all of it. The return keeps
    // such labels away from the size checks below, which would report the shortening as a fault.
    if (const auto* elided = qobject_cast<const ElidedLabel*>(widget)) {
        if (elided->shownText() != elided->text() && elided->toolTip() != elided->text())
            problems << where + QStringLiteral(": elided without its whole text as tooltip");
        return;
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // Blank labels and labels showing a picture have no text to measure.
        if (label->text().trimmed().isEmpty() || !label->pixmap().isNull()) return;
        const QSize hint = label->sizeHint();
        if (label->wordWrap()) {
            // The height of wrapped text depends on the width the label really got, so it is asked
            // for that width rather than taken from the size hint. One pixel of slack is allowed:
            // needing 41 in 40 passes, needing 42 is reported.
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + 1)
                problems << where + QStringLiteral(": text needs %1 px of height, has %2").arg(needed).arg(label->height());
        } else if (hint.width() > label->width() + 1 || hint.height() > label->height() + 1) {
            problems << where + QStringLiteral(": text needs %1x%2, has %3x%4")
                                    .arg(hint.width())
                                    .arg(hint.height())
                                    .arg(label->width())
                                    .arg(label->height());
        }
        return;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        const bool hasText = !button->text().trimmed().isEmpty();
        const bool hasIcon = !button->icon().isNull();
        if (!hasText && !hasIcon) return;
        if (!hasText) {
            // The size hint also includes the style's padding, so an icon-only button is judged by
            // its icon alone, without slack.
            const QSize icon = button->iconSize();
            if (icon.width() > button->width() || icon.height() > button->height())
                problems << where + QStringLiteral(": icon %1x%2 in a %3x%4 button")
                                        .arg(icon.width())
                                        .arg(icon.height())
                                        .arg(button->width())
                                        .arg(button->height());
            return;
        }
        const QSize hint = button->sizeHint();
        if (hint.width() > button->width() + 1 || hint.height() > button->height() + 1)
            problems << where + QStringLiteral(": text needs %1x%2, has %3x%4")
                                    .arg(hint.width())
                                    .arg(hint.height())
                                    .arg(button->width())
                                    .arg(button->height());
    }
}

void checkPlace(const QWidget* widget, const QWidget* root, QStringList& problems) {
    const QWidget* parent = widget->parentWidget();
    // The root has no surroundings to be checked against, and its own parent lies outside the
    // examined tree.
    if (!parent || widget == root) return;
    const QString where = widgetPath(widget, root);
    // Content of a scroll area leaves here in either case, because the containment test further
    // down would report everything that is merely scrolled out of view.
    if (const QAbstractScrollArea* area = scrollAreaOfViewport(parent)) {
        // A scroll area's content may run past its viewport where it can be scrolled to.
        const bool scrollsSideways = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        if (!scrollsSideways && widget->width() > parent->width() + 1)
            problems << where + QStringLiteral(": %1 px wide in a %2 px view that does not scroll sideways")
                                    .arg(widget->width())
                                    .arg(parent->width());
        return;
    }
    // The parent's area is widened by one pixel on each side to absorb rounding.
    if (!parent->rect().adjusted(-1, -1, 1, 1).contains(widget->geometry())) {
        const QRect g = widget->geometry();
        problems << where + QStringLiteral(": at %1,%2 %3x%4, outside its %5x%6 parent")
                                .arg(g.x())
                                .arg(g.y())
                                .arg(g.width())
                                .arg(g.height())
                                .arg(parent->width())
                                .arg(parent->height());
    }
    // A minimum width of 0 means none was set.
    if (widget->minimumWidth() > 0 && widget->width() < widget->minimumWidth())
        problems << where + QStringLiteral(": squeezed to %1 px, below its minimum of %2").arg(widget->width()).arg(widget->minimumWidth());
}

// Compares only what the layout places, so children positioned by hand may lie on top of others.
// Widgets from nested layouts share this widget as parent, which puts their geometries in the same
// coordinates.
void checkSiblings(const QWidget* widget, const QWidget* root, QStringList& problems) {
    const QLayout* layout = widget->layout();
    if (!layout) return;
    std::vector<const QWidget*> placed;
    laidOutWidgets(layout, placed);
    std::vector<const QWidget*> shown;
    // Hidden widgets can keep an old geometry, and a window's geometry is in screen coordinates,
    // so neither can be compared here.
    for (const QWidget* child : placed)
        if (child->isVisible() && !child->isWindow()) shown.push_back(child);
    // Starting `j` after `i` tests each pair once, and the problem is filed under the widget
    // placed first.
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j)
            if (overlaps(shown[i]->geometry(), shown[j]->geometry()))
                problems << widgetPath(shown[i], root) + QStringLiteral(": overlaps ") + shortName(shown[j]);
}

void visit(const QWidget* widget, const QWidget* root, QStringList& problems) {
    // A hidden widget ends its whole branch. For a root that is not shown the result is therefore
    // an empty list, the same as when everything fits.
    if (!widget->isVisible()) return;
    checkText(widget, root, problems);
    checkPlace(widget, root, problems);
    checkSiblings(widget, root, problems);
    // `children()` also returns layouts and other plain objects, which the cast filters out. Child
    // windows such as dialogs are not part of this screen.
    for (const QObject* child : widget->children()) {
        const auto* childWidget = qobject_cast<const QWidget*>(child);
        if (childWidget && !childWidget->isWindow()) visit(childWidget, root, problems);
    }
}

}  // namespace

QString widgetPath(const QWidget* widget, const QWidget* root) {
    QStringList parts;
    // Climbs from the widget and prepends each name, so the path reads from the outside in. The
    // root itself is left out, which makes its own path an empty text.
    for (const QWidget* w = widget; w && w != root; w = w->parentWidget()) {
        // Anonymous plain containers add nothing a reader can find.
        if (w != widget && w->objectName().isEmpty() && QByteArray(w->metaObject()->className()) == "QWidget") continue;
        parts.prepend(shortName(w));
    }
    return parts.join(QStringLiteral(" > "));
}

QStringList screenFitProblems(const QWidget* root) {
    QStringList problems;
    visit(root, root, problems);
    return problems;
}

}  // namespace kestrovan::testkit
