/*
 * Builds and paints the workspace's header card and its two custom buttons, the name chip and the
 * avatar. State comes in through setInputs, which sets texts, colours and visibility, then places
 * the groups; clicks leave through the actions struct, whose callbacks are looked up at each click
 * and may be empty. The bar places its left group, right group and telemetry line by hand in
 * relayout, while plain row layouts arrange the widgets inside them. heightForWidth repeats
 * relayout's vertical arithmetic, so the two must change together.
 */
#include "app/widgets/workspace/workspace_header_bar.h"
#include "app/widgets/common/theme.h"

#include "app/util/design_font.h"
#include "app/widgets/common/shell_icon.h"

#include <QIcon>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>

#include <algorithm>

namespace kestrovan {
namespace {

// Inner margin of the card on all sides; heightForWidth and relayout must use the same value.
constexpr int kPadding = 12;

QPushButton* headerTextButton(const QString& text, const QString& key, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // The key becomes the object name, by which the button can be found; the parent owns the
    // button.
    button->setObjectName(key);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(designFont(kThemeFontBody, QFont::DemiBold));
    return button;
}

}  // namespace

// ---- Project name chip

ProjectNameChip::ProjectNameChip(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("project-name-chip"));
    setFont(designFont(kThemeFontTitle, QFont::Bold));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Rename project"));
    // With -1, Qt works out the display time from the length of the text.
    setToolTipDuration(-1);
    // Makes Qt repaint on entering and leaving, which the underMouse() test in paintEvent relies
    // on.
    setAttribute(Qt::WA_Hover);
}

void ProjectNameChip::setName(const QString& name) {
    // The name is kept as the button's own text, so sizeHint and paintEvent read it from there.
    if (name == text()) return;
    setText(name);
    updateGeometry();
    update();
}

// Reserves 60 px beside the text: 32 on the left for the folder and 28 on the right for the edit
// mark. With a line spacing of 20, a name 150 px wide gives 210 x 32; one of 300 px exceeds the
// 220 available and gives 280 x 52, room for two lines.
QSize ProjectNameChip::sizeHint() const {
    const QFontMetrics metrics(font());
    const int textWidth = std::min(metrics.horizontalAdvance(text()), maxWidth - 60);
    const int lines = metrics.horizontalAdvance(text()) > maxWidth - 60 ? 2 : 1;
    return {std::min(maxWidth, textWidth + 60), std::max(32, lines * metrics.lineSpacing() + 12)};
}

void ProjectNameChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(underMouse() ? QColor(255, 255, 255, 24) : QColor(255, 255, 255, 12));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    painter.drawPixmap(QPointF(8, (height() - 16) / 2.0), shellIcon(QStringLiteral("folder"), 16, kThemeMuted, devicePixelRatioF()));
    // Two lines at most, the second cut with an ellipsis.
    const QFontMetrics metrics(font());
    // Uses the same 60 px as sizeHint; if they differed, a name measured for one line could wrap
    // when painted.
    const int textWidth = width() - 60;
    QString first = text(), second;
    if (metrics.horizontalAdvance(first) > textWidth) {
        // Lets Qt find the first line's break. What is left after it is trimmed, so the second
        // line does not begin with the space at the break, and then elided. A name that fits skips
        // this and leaves the second line empty.
        QTextLayout layout(text(), font());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(textWidth);
        first = text().left(line.textLength());
        layout.endLayout();
        second = metrics.elidedText(text().mid(first.size()).trimmed(), Qt::ElideRight, textWidth);
    }
    painter.setPen(kThemeText);
    painter.setFont(font());
    const int lines = second.isEmpty() ? 1 : 2;
    // Centres the block of lines: two lines of 20 in a height of 52 start at 6, as does one line
    // in 32.
    const int top = (height() - lines * metrics.lineSpacing()) / 2;
    painter.drawText(QRect(32, top, textWidth, metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, first.trimmed());
    if (!second.isEmpty()) painter.drawText(QRect(32, top + metrics.lineSpacing(), textWidth, metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, second);
    // The edit mark.
    painter.setPen(QPen(kThemeMuted, 1.5));
    // The lower end of the pencil stroke. In a chip 32 high it lies at y 21, and the stroke rises
    // to 8 px from the right edge at y 13; the short line forms its foot.
    const QPointF tip(width() - 16, height() / 2.0 + 5);
    painter.drawLine(tip, tip + QPointF(8, -8));
    painter.drawLine(tip, tip + QPointF(3, 0));
}

// ---- Avatar

UserAvatarButton::UserAvatarButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("user-avatar"));
    setFixedSize(36, 36);
    setCursor(Qt::PointingHandCursor);
    refresh();
}

void UserAvatarButton::setAccount(WorkspaceAccountLink account) {
    // The old account's notifications must end before the new one is stored, or both would refresh
    // the avatar. Disconnecting the empty connection of the first call does nothing.
    disconnect(accountConnection_);
    account_ = std::move(account);
    // The string form of connect is resolved at run time, so the notifier needs a changed() signal
    // and refresh() has to stay a slot. Without a notifier, the tooltip follows the account only
    // when setAccount is called again.
    if (account_.notifier)
        accountConnection_ = connect(account_.notifier, SIGNAL(changed()), this, SLOT(refresh()));
    refresh();
}

// A missing callback counts as signed out, which is also the state before setAccount.
bool UserAvatarButton::signedIn() const { return account_.signedIn && account_.signedIn(); }

QString UserAvatarButton::tooltipText() const {
    if (!signedIn()) return QStringLiteral("Log in");
    // A missing callback, no value and an empty address all lead to "Account".
    const std::optional<QString> email = account_.email ? account_.email() : std::nullopt;
    return email && !email->isEmpty() ? *email : QStringLiteral("Account");
}

// Signing in changes both the tooltip and the painted shape, so they are renewed together.
void UserAvatarButton::refresh() {
    setToolTip(tooltipText());
    update();
}

void UserAvatarButton::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

void UserAvatarButton::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void UserAvatarButton::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void UserAvatarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Selection picks the base colour and hovering lightens it, so both remain visible at once.
    QColor color = selected_ ? kThemeAccent : kThemeMuted;
    if (hover_) color = color.lighter(125);
    // The inset keeps the 2 px outline inside the 36 px widget: the circle begins at 1.5 and the
    // pen reaches 1 px further out, to 0.5.
    const QRectF circle = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    if (signedIn()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
    } else {
        painter.setPen(QPen(color, 2));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawEllipse(circle);
    // Head and shoulders.
    const QColor figure = signedIn() ? kThemeBackground : color;
    painter.setPen(Qt::NoPen);
    // On the filled circle the figure takes the background colour so it stands out; on the
    // outlined one it takes the outline's colour.
    painter.setBrush(figure);
    painter.drawEllipse(QRectF(13, 8, 10, 10));
    // Qt counts pie angles in sixteenths of a degree, so this is the upper half of the ellipse. It
    // spans y 20 to 28, and the lower half is not drawn.
    painter.drawPie(QRectF(9, 20, 18, 16), 0, 180 * 16);
}

// ---- Header

WorkspaceHeaderBar::WorkspaceHeaderBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("workspace-header"));
    left_ = new QWidget(this);
    left_->setObjectName(QStringLiteral("header-left-group"));
    auto* leftRow = new QHBoxLayout(left_);
    leftRow->setContentsMargins(0, 0, 0, 0);
    leftRow->setSpacing(kThemeSpacing);
    nameChip_ = new ProjectNameChip(left_);
    // Captures this and not the callback, so actions may be assigned or replaced after
    // construction.
    connect(nameChip_, &QAbstractButton::clicked, this, [this] {
        if (actions.rename) actions.rename();
    });
    chip_ = headerTextButton(QString(), QStringLiteral("telemetry-status-chip"), left_);
    connect(chip_, &QPushButton::clicked, this, [this] {
        // Tests the inputs at click time, so the details stay closed while telemetry is not ready.
        if (inputs_.telemetryReady && actions.openTelemetryDetails) actions.openTelemetryDetails();
    });
    leftRow->addWidget(nameChip_);
    leftRow->addWidget(chip_);
    // Takes up the spare width, which keeps the chip right beside the name.
    leftRow->addStretch(1);

    right_ = new QWidget(this);
    right_->setObjectName(QStringLiteral("header-right-group"));
    auto* rightRow = new QHBoxLayout(right_);
    rightRow->setContentsMargins(0, 0, 0, 0);
    // No spacing, because a layout's spacing could not vary per button. The gaps are widgets of
    // their own, hidden together with the button they belong to.
    rightRow->setSpacing(0);
    update_ = headerTextButton(QStringLiteral("⟳ Update available"), QStringLiteral("header-update-available"), right_);
    update_->setFlat(false);
    update_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: %2px; padding: 6px 12px; }")
                               .arg(themeCss(kThemeAccentRgb)).arg(kThemeRadiusControl));
    // Leads to the same account panel as the avatar.
    connect(update_, &QPushButton::clicked, this, [this] {
        if (actions.toggleRightPanel) actions.toggleRightPanel(QStringLiteral("account"));
    });
    export_ = headerTextButton(QStringLiteral("Export"), QStringLiteral("header-export"), right_);
    export_->setIcon(QIcon(shellIcon(QStringLiteral("download"), 16, QColor(Qt::white), export_->devicePixelRatioF())));
    export_->setIconSize(QSize(16, 16));
    connect(export_, &QPushButton::clicked, this, [this] {
        if (actions.toggleRightPanel) actions.toggleRightPanel(QStringLiteral("export"));
    });
    exportGap_ = new QWidget(right_);
    exportGap_->setObjectName(QStringLiteral("header-export-gap"));
    exportGap_->setFixedWidth(8);
    avatar_ = new UserAvatarButton(right_);
    connect(avatar_, &QAbstractButton::clicked, this, [this] {
        if (actions.toggleRightPanel) actions.toggleRightPanel(QStringLiteral("account"));
    });
    updateGap_ = new QWidget(right_);
    updateGap_->setFixedWidth(8);
    // These calls set the order on screen, whatever the order of creation above.
    rightRow->addWidget(update_);
    rightRow->addWidget(updateGap_);
    rightRow->addWidget(export_);
    rightRow->addWidget(exportGap_);
    rightRow->addWidget(avatar_);

    line_ = new QWidget(this);
    line_->setObjectName(QStringLiteral("telemetry-line"));
    auto* lineRow = new QHBoxLayout(line_);
    lineRow->setContentsMargins(0, 0, 0, 0);
    lineRow->setSpacing(kThemeSpacing);
    message_ = new QLabel(line_);
    message_->setObjectName(QStringLiteral("telemetry-message"));
    message_->setFont(designFont(kThemeFontBody));
    message_->setStyleSheet(QStringLiteral("color: %1;").arg(themeCss(kThemeTextRgb)));
    viewTelemetry_ = headerTextButton(QStringLiteral("View telemetry"), QStringLiteral("telemetry-view"), line_);
    connect(viewTelemetry_, &QPushButton::clicked, this, [this] {
        if (actions.openTelemetryDetails) actions.openTelemetryDetails();
    });
    tips_ = headerTextButton(QStringLiteral("Telemetry tips ↗"), QStringLiteral("telemetry-tips"), line_);
    tips_->setStyleSheet(QStringLiteral("color: %1;").arg(themeCss(kThemeInfoTextRgb)));
    connect(tips_, &QPushButton::clicked, this, [this] {
        if (actions.openTips) actions.openTips();
    });
    repair_ = headerTextButton(QStringLiteral("Repair telemetry"), QStringLiteral("telemetry-repair"), line_);
    repair_->setStyleSheet(QStringLiteral("color: %1;").arg(themeCss(kThemeInfoTextRgb)));
    connect(repair_, &QPushButton::clicked, this, [this] {
        if (actions.repair) actions.repair();
    });
    // The stretch gives the message the spare width and pushes the three buttons to the right end.
    lineRow->addWidget(message_, 1);
    lineRow->addWidget(viewTelemetry_);
    lineRow->addWidget(tips_);
    lineRow->addWidget(repair_);
    // Brings all widgets to the empty state, so that none shows before real inputs arrive unless
    // the defaults call for it.
    setInputs(WorkspaceHeaderInputs{});
}

void WorkspaceHeaderBar::setInputs(const WorkspaceHeaderInputs& inputs) {
    // Equal inputs skip the style sheets and the layout. The first call must pass even so: default
    // inputs equal the default inputs_, and the constructor's call would otherwise do nothing.
    if (!first_ && inputs == inputs_) return;
    first_ = false;
    inputs_ = inputs;
    nameChip_->setName(inputs.projectName);
    const WorkspaceTelemetryStatus& t = inputs.telemetry;
    chip_->setVisible(t.chipText.has_value());
    if (t.chipText) {
        const QFontMetrics metrics(chip_->font());
        chip_->setText(metrics.elidedText(*t.chipText, Qt::ElideRight, 260));
        QColor tint = t.chipColor;
        // Uses the status colour for the background too, at 40 of 255, about 16 percent opacity,
        // so the text stays readable on it.
        tint.setAlpha(40);
        chip_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border-radius: %3px; padding: 4px 10px; }")
                                 .arg(themeCss(t.chipColor.rgba()), themeCss(tint.rgba()))
                                 .arg(kThemeRadiusDialog));
    }
    // A disabled button emits no clicks, and the arrow cursor shows that there is nothing to open.
    chip_->setEnabled(inputs.telemetryReady);
    chip_->setCursor(inputs.telemetryReady ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update_->setVisible(inputs.updateAvailable);
    updateGap_->setVisible(inputs.updateAvailable);
    export_->setVisible(inputs.hasVideo);
    exportGap_->setVisible(inputs.hasVideo);
    // An empty rightPanel equals no string, so with no panel open neither the export button nor
    // the avatar is marked.
    const bool exportOpen = inputs.rightPanel == QStringLiteral("export");
    // While its panel is open the button's fill drops to 179 of 255, about 70 percent opacity.
    export_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border-radius: %3px; padding: 6px 14px; }")
                               .arg(themeCss(kThemeWhiteRgb), themeCss(exportOpen ? themeWithAlpha(kThemeAccentRgb, 179) : kThemeAccentRgb))
                               .arg(kThemeRadiusControl));
    avatar_->setSelected(inputs.rightPanel == QStringLiteral("account"));

    line_->setVisible(t.showsBannerLine());
    message_->setText(t.message.value_or(QString()));
    viewTelemetry_->setVisible(t.showViewTelemetry);
    viewTelemetry_->setStyleSheet(QStringLiteral("color: %1;").arg(themeCss(t.chipColor.rgba())));
    // Repair is offered for a warning or unusable dataset, as long as the active one has no
    // repaired version and its health is known.
    const bool repairable = !inputs.activeHasRepaired && t.health &&
                            (*t.health == TelemetryDatasetHealthStatus::warning || *t.health == TelemetryDatasetHealthStatus::unusable);
    repair_->setVisible(repairable);
    repair_->setText(inputs.repairing ? QStringLiteral("Repairing...") : QStringLiteral("Repair telemetry"));
    // Disabled during a repair, which prevents a second start from here.
    repair_->setEnabled(!inputs.repairing);
    // Comes after all visibility and text changes, because the size hints and the test for a
    // hidden line depend on them. updateGeometry then tells the parent layout that the height may
    // have changed.
    relayout();
    updateGeometry();
}

// Decides about stacking from the width passed in, not from stacked_, since a layout may ask about
// widths the bar does not have. With groups 36 and 40 high, 800 px gives 40 + 24 = 64, and 600 px
// gives 36 + 8 + 40 + 24 = 108.
int WorkspaceHeaderBar::heightForWidth(int width) const {
    const int leftHeight = left_->sizeHint().height();
    const int rightHeight = right_->sizeHint().height();
    int height = width < stackBelowWidth ? leftHeight + 8 + rightHeight : std::max(leftHeight, rightHeight);
    // isHidden reports whether the line itself was hidden. isVisible would also be false while the
    // window is not yet shown, and the line's height would be missing.
    if (!line_->isHidden()) height += 6 + line_->sizeHint().height();
    return height + 2 * kPadding;
}

QSize WorkspaceHeaderBar::sizeHint() const {
    // A bar not yet laid out can be very narrow, so the hint assumes at least 200 px.
    const int w = std::max(width(), 200);
    return {w, heightForWidth(w)};
}

void WorkspaceHeaderBar::resizeEvent(QResizeEvent*) { relayout(); }

// Places the three parts from top to bottom. At 800 px the inner width is 776; a right group 300
// wide starts at 488, and the left group gets 468 and ends at 480, which leaves the 8 px gap.
void WorkspaceHeaderBar::relayout() {
    const int inner = std::max(0, width() - 2 * kPadding);
    stacked_ = width() < stackBelowWidth;
    const QSize rightSize = right_->sizeHint();
    const int leftHeight = left_->sizeHint().height();
    int y = kPadding;
    if (stacked_) {
        left_->setGeometry(kPadding, y, inner, leftHeight);
        y += leftHeight + 8;
        // When stacked, the right group moves to the left edge and keeps its natural width unless
        // the card is narrower.
        right_->setGeometry(kPadding, y, std::min(inner, rightSize.width()), rightSize.height());
        y += rightSize.height();
    } else {
        // The lower of the two groups is centred on the height of the taller one.
        const int rowHeight = std::max(leftHeight, rightSize.height());
        right_->setGeometry(kPadding + inner - rightSize.width(), y + (rowHeight - rightSize.height()) / 2, rightSize.width(),
                            rightSize.height());
        left_->setGeometry(kPadding, y + (rowHeight - leftHeight) / 2, std::max(0, inner - rightSize.width() - 8), leftHeight);
        y += rowHeight;
    }
    // A hidden line takes no space, not even its 6 px gap.
    if (!line_->isHidden()) {
        y += 6;
        line_->setGeometry(kPadding, y, inner, line_->sizeHint().height());
    }
}

void WorkspaceHeaderBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 20), 1));
    painter.setBrush(kThemeSurface);
    // The half pixel puts the 1 px border on pixel centres, so it is drawn sharp and not cut off
    // at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace kestrovan
