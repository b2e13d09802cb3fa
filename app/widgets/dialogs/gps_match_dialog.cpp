/*
 * Builds the two GPS dialogs out of plain widgets and waits for their answers as coroutines. Each
 * show function turns its data into a details widget, lets titledDialog move that widget into a
 * panel, and then reaches the panel's layout through the widget's new parent to add the buttons.
 * The details are therefore placed first and the button row second. All data becomes label text
 * during construction, so an open dialog does not follow later changes to matches or bindings.
 * Long lists sit in a scroll area that measures its content at a fixed width, which must equal the
 * width of the details around it.
 */
#include "app/widgets/dialogs/gps_match_dialog.h"

#include "app/project/gps_match_texts.h"
#include "app/state/project_state.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/util/design_font.h"
#include "app/widgets/common/dialog_presenter.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/common/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrovan {
namespace {


// A scroll area as tall as its content at its width, up to a limit; it scrolls beyond that.
class FittedScrollArea : public QScrollArea {
public:
    FittedScrollArea(int contentWidth, int maxHeight, QWidget* parent)
        : QScrollArea(parent), contentWidth_(contentWidth), maxHeight_(maxHeight) {
        // With a fixed vertical policy the layout uses exactly the height of sizeHint(), so the
        // area neither stretches in a taller panel nor gets squeezed.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // With a limit of 260, content 180 px high gives an area of 180, while content 400 px high
    // gives 260 and scrolls.
    QSize sizeHint() const override { return {contentWidth_, std::min(contentHeight(), maxHeight_)}; }
    // Repeating the size hint keeps a layout from narrowing the area below the width at which its
    // content was measured.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The policy is chosen at show time, when the content is in place. Content that changes its
    // height while visible keeps the choice made here.
    void showEvent(QShowEvent* event) override {
        // Content that fits needs no bar (which would narrow it and make it taller).
        setVerticalScrollBarPolicy(contentHeight() <= maxHeight_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        QScrollArea::showEvent(event);
    }

private:
    // Measures at contentWidth_ rather than at the current width, because layouts ask for the size
    // hint before the area has its final geometry. Without content the height is 0.
    int contentHeight() const {
        int height = 0;
        if (QWidget* content = widget()) {
            content->ensurePolished();  // style sheet borders count
            // Wrapped labels get taller as they get narrower, so a layout that knows height for
            // width is asked for the total, margins included. Other content falls back to its own
            // size hint.
            QLayout* layout = content->layout();
            height = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(contentWidth_)
                                                           : content->sizeHint().height();
        }
        return height;
    }

    int contentWidth_;
    int maxHeight_;
};

// Expects `content` to have its layout already and to have no other owner: the scroll area takes
// it over and deletes it.
QScrollArea* transparentScroll(QWidget* content, int contentWidth, int maxHeight, QWidget* parent) {
    auto* scroll = new FittedScrollArea(contentWidth, maxHeight, parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so its labels wrap there instead of running out
    // sideways, where there is no scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The child selectors stop at the content widget, so the rows inside it keep their own
    // backgrounds.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
        "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                              .arg(themeCss(themeWithAlpha(kThemeWhiteRgb, 60))));
    scroll->setWidget(content);
    return scroll;
}

// One proposed match: the video's file, the overlap with its coverage, and the two ranges.
QWidget* matchRow(const GpsTelemetryMatch& match, QWidget* parent) {
    auto* row = new QFrame(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(10);
    auto* icon = new QLabel(row);
    icon->setPixmap(shellIcon(QStringLiteral("route"), 18, kThemeDialogMuted, row->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    // A match without a video asset still gets a row; its name is then made from an empty path.
    auto* name = themeLabel(displayFileName(match.videoAsset ? match.videoAsset->filePath : QString()), kThemeFontBodyLarge, QFont::DemiBold,
                           Qt::white, row);
    name->setObjectName(QStringLiteral("gps-match-video"));
    lines->addWidget(name);
    auto* overlap = themeLabel(gpsMatchOverlapText(match), kThemeFontBody, QFont::Normal, kThemeDialogMuted, row);
    overlap->setObjectName(QStringLiteral("gps-match-overlap"));
    lines->addWidget(overlap);
    auto* ranges = themeLabel(gpsMatchRangesText(match), kThemeFontBody, QFont::Normal, kThemeDialogMuted, row);
    ranges->setObjectName(QStringLiteral("gps-match-ranges"));
    lines->addWidget(ranges);
    // The stretch gives the text all the width that the icon leaves.
    layout->addLayout(lines, 1);
    return row;
}

// The details of one attached binding, in a framed box.
QWidget* bindingDetails(ProjectState& project, const VideoClip& clip, const ExternalTelemetryBinding& binding, QWidget* parent) {
    auto* box = new QFrame(parent);
    // The leading dot restricts the rule to plain QFrame objects. QLabel derives from QFrame, so
    // without the dot each label in the box would get a border too.
    box->setStyleSheet(QStringLiteral(".QFrame { border: 1px solid %1; border-radius: %2px; }")
                           .arg(themeCss(themeWithAlpha(kThemeWhiteRgb, 30))).arg(kThemeRadiusCard));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(kThemeSpacingTight);
    // The asset may be null here. The name and source helpers receive the null pointer as it is,
    // and the code below checks before it reads a field.
    const GpsAsset* asset = project.gpsAssetById(binding.gpsAssetId);
    auto* name = themeLabel(gpsName(asset), kThemeFontTitle, QFont::Bold, Qt::white, box);
    name->setObjectName(QStringLiteral("gps-source-name"));
    column->addWidget(name);
    column->addWidget(new DetailLine(QStringLiteral("Source"), gpsSourceLabel(asset), box));
    column->addWidget(new DetailLine(QStringLiteral("Coverage"), gpsBindingCoverageText(clip, binding), box));
    column->addWidget(new DetailLine(QStringLiteral("Video range"), gpsRangeText(binding.videoSourceInMs, binding.videoSourceOutMs), box));
    column->addWidget(new DetailLine(QStringLiteral("GPS range"), gpsRangeText(binding.gpsSourceInMs, binding.gpsSourceOutMs), box));
    // The line needs both ends of the range; if one is missing, the whole line is left out.
    if (asset && asset->startEpochMs && asset->endEpochMs) {
        column->addWidget(new DetailLine(QStringLiteral("Time range"),
                                         utcTimeText(*asset->startEpochMs) + QStringLiteral(" - ") + utcTimeText(*asset->endEpochMs), box));
    }
    // The asset's own count wins, and the loaded dataset is asked only when there is no asset.
    // With neither of them the line shows 0.
    int64_t samples = 0;
    if (asset) {
        samples = asset->sampleCount;
    } else if (const std::shared_ptr<const TelemetryDataset> dataset = project.gpsDatasetFor(binding.gpsAssetId)) {
        samples = static_cast<int64_t>(dataset->gps.size());
    }
    column->addWidget(new DetailLine(QStringLiteral("Samples"), QString::number(samples), box));
    return box;
}

// Each arg() call fills the lowest markers still open, and a call with two strings fills two at
// once, so the calls must stay in the order of the markers.
QPushButton* gpsDialogButton(const QString& text, bool filled, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(designFont(kThemeFontBodyLarge, QFont::DemiBold));
    button->setStyleSheet(filled ? QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px;"
                                                  " padding: 8px 16px; } QPushButton:hover { background: %4; }")
                                       .arg(themeCss(kThemeWhiteRgb), themeCss(kThemeDialogButtonRgb))
                                       .arg(kThemeRadiusControl)
                                       .arg(themeCss(kThemeDialogButtonHoverRgb))
                                 : QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 8px 14px; }"
                                                  "QPushButton:hover { background: %2; border-radius: %3px; }")
                                       .arg(themeCss(kThemeInfoTextRgb), themeCss(themeWithAlpha(kThemeWhiteRgb, 20))).arg(kThemeRadiusControl));
    return button;
}

// A titled dialog holding `content` above a row of buttons; its panel is sized to the content.
QDialog* titledDialog(const QString& title, QWidget* content, QWidget* context) {
    // Any widget inside a window may serve as context, since the dialog is parented to its
    // top-level window; without a context it has no parent.
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setWindowTitle(title);
    QFrame* panel = makeDialogPanel(dialog, QSize(), QColor::fromRgba(kThemeDialogRgb), 16);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    column->addWidget(themeLabel(title, 18, QFont::Bold, Qt::white, panel));
    // The show functions find the panel through the content's parent, so the content must sit
    // directly in the panel.
    content->setParent(panel);
    column->addWidget(content, 1);
    return dialog;
}

}  // namespace

DetailLine::DetailLine(const QString& label, const QString& value, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kThemeSpacing);
    auto* name = themeLabel(label, kThemeFontBody, QFont::DemiBold, kThemeDialogMuted, this);
    name->setObjectName(QStringLiteral("detail-label"));
    // One fixed width for all labels lets the values of lines stacked above each other start at
    // the same x. The top alignment keeps the label beside the first line of a value that wraps.
    name->setFixedWidth(86);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(name, 0, Qt::AlignTop);
    auto* text = themeLabel(value, kThemeFontBody, QFont::Normal, Qt::white, this);
    text->setObjectName(QStringLiteral("detail-value"));
    row->addWidget(text, 1);
}

// Both accessors look the labels up by the object names set in the constructor and use the result
// unchecked, so a name must be changed in both places.
QString DetailLine::label() const { return findChild<QLabel*>(QStringLiteral("detail-label"))->text(); }
QString DetailLine::value() const { return findChild<QLabel*>(QStringLiteral("detail-value"))->text(); }

// The matches are only read while the widget is built; no reference to them is kept.
GpsMatchDetails::GpsMatchDetails(const std::vector<GpsTelemetryMatch>& matches, const QString& question, QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kThemeSpacing);
    auto* questionLabel = themeLabel(question, kThemeFontTitle, QFont::Normal, Qt::white, this);
    questionLabel->setObjectName(QStringLiteral("gps-match-question"));
    column->addWidget(questionLabel);
    auto* sources = new DetailLine(QStringLiteral("GPS"), gpsMatchSourcesText(matches), this);
    sources->setObjectName(QStringLiteral("gps-match-sources"));
    column->addWidget(sources);
    auto* total = new DetailLine(QStringLiteral("Matches"), gpsMatchesText(matches), this);
    total->setObjectName(QStringLiteral("gps-match-total"));
    column->addWidget(total);
    // No value means there is nothing to report, and the line is then absent rather than empty.
    if (const std::optional<QString> leftover = gpsLeftoverText(matches)) {
        auto* line = new DetailLine(QStringLiteral("Leftover"), *leftover, this);
        line->setObjectName(QStringLiteral("gps-match-leftover"));
        column->addWidget(line);
    }
    // Created without a parent because the scroll area takes it over below.
    auto* rows = new QWidget();
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    for (size_t i = 0; i < matches.size(); ++i) {
        QWidget* row = matchRow(matches[i], rows);
        row->setObjectName(QStringLiteral("gps-match-detail-%1").arg(i));
        rowsLayout->addWidget(row);
    }
    // When the viewport is taller than the rows, the stretch takes the spare height and the rows
    // stay together at the top.
    rowsLayout->addStretch(1);
    // The 480 repeats the fixed width set above. As the column has no margins, heights are
    // measured at the width the rows really get; change both together.
    column->addWidget(transparentScroll(rows, 480, 260, this));
}

GpsSourceDetails::GpsSourceDetails(ProjectState& project, const VideoClip& clip, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    std::vector<ExternalTelemetryBinding> enabled;
    for (const ExternalTelemetryBinding& binding : clip.externalTelemetryBindings) {
        // Disabled bindings are dropped before numbering. Of three bindings set on, off and on,
        // the third becomes "gps-source-binding-1".
        if (binding.enabled) enabled.push_back(binding);
    }
    // The notice is a single label in a narrower widget, so it returns before any scroll area is
    // made.
    if (enabled.empty()) {
        setFixedWidth(420);
        auto* none = themeLabel(QStringLiteral("No external GPS is attached to this clip."), kThemeFontBodyLarge, QFont::Normal, Qt::white, this);
        none->setObjectName(QStringLiteral("gps-source-none"));
        column->addWidget(none);
        return;
    }
    setFixedWidth(460);
    auto* boxes = new QWidget();
    auto* boxesLayout = new QVBoxLayout(boxes);
    boxesLayout->setContentsMargins(0, 0, 0, 0);
    boxesLayout->setSpacing(10);
    for (size_t i = 0; i < enabled.size(); ++i) {
        QWidget* box = bindingDetails(project, clip, enabled[i], boxes);
        box->setObjectName(QStringLiteral("gps-source-binding-%1").arg(i));
        boxesLayout->addWidget(box);
    }
    boxesLayout->addStretch(1);
    // The 460 must match the fixed width above, as the box heights are measured with it.
    column->addWidget(transparentScroll(boxes, 460, 480, this));
}

// The matches and the question are taken by value, so they live in the coroutine's frame and do
// not depend on the caller's variables.
QCoro::Task<bool> showGpsMatchDialog(QWidget* context, std::vector<GpsTelemetryMatch> matches, QString question, ProjectState&) {
    auto* details = new GpsMatchDetails(matches, question);
    QDialog* dialog = titledDialog(QStringLiteral("GPS match found"), details, context);
    dialog->setObjectName(QStringLiteral("gps-match-dialog"));
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    QPushButton* notNow = gpsDialogButton(QStringLiteral("Not now"), false, dialog);
    notNow->setObjectName(QStringLiteral("gps-match-not-now"));
    QObject::connect(notNow, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(notNow);
    QPushButton* combine = gpsDialogButton(QStringLiteral("Combine"), true, dialog);
    combine->setObjectName(QStringLiteral("gps-match-combine"));
    QObject::connect(combine, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(combine);
    // The cast relies on titledDialog giving the panel a QVBoxLayout; another layout type there
    // would make it invalid.
    static_cast<QVBoxLayout*>(details->parentWidget()->layout())->addLayout(buttons);

    // The task is made before the dialog is presented, so the dialog cannot be closed before it
    // exists. Any result other than Accepted becomes false.
    QCoro::Task<std::optional<bool>> answering =
        dialogAnswer<bool>(dialog, [](int result) -> std::optional<bool> { return result == QDialog::Accepted; });
    // The last argument lets a click beside the dialog close it, which counts as "Not now".
    presentDialog(dialog, context, true);
    const std::optional<bool> answer = co_await std::move(answering);
    // An ending without an answer also means do not combine.
    co_return answer.value_or(false);
}

QCoro::Task<void> showGpsSourceDialog(VideoClip clip, QWidget* context, ProjectState& project) {
    auto* details = new GpsSourceDetails(project, clip);
    QDialog* dialog = titledDialog(QStringLiteral("GPS source"), details, context);
    dialog->setObjectName(QStringLiteral("gps-source-dialog"));
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    QPushButton* done = gpsDialogButton(QStringLiteral("Done"), false, dialog);
    done->setObjectName(QStringLiteral("gps-source-done"));
    QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(done);
    static_cast<QVBoxLayout*>(details->parentWidget()->layout())->addLayout(buttons);

    // The result is ignored because this dialog asks nothing; each way of ending it counts as
    // closed.
    QCoro::Task<std::optional<bool>> answering =
        dialogAnswer<bool>(dialog, [](int) -> std::optional<bool> { return true; });
    presentDialog(dialog, context, false);
    // The await only keeps the coroutine going until the dialog has ended, so callers can wait for
    // that.
    const std::optional<bool> closed = co_await std::move(answering);
    Q_UNUSED(closed);
}

}  // namespace kestrovan
