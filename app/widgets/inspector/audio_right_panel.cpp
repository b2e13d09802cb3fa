/*
 * Shows and edits the selected audio clip or, when no clip is found, the selected audio track.
 * Changes in the project or studio state lead to one refresh, which looks up the selection, drops
 * the inspector that no longer fits and updates or creates the other. Edits travel the opposite
 * way: the controls call project setters with the id of the clip or track held by the inspector.
 * An inspector keeps a copy of its data, but looks the id up again before showing values. Slider
 * rows convert between integer handle positions and real values, and take model updates without
 * emitting slider signals.
 */
#include "app/widgets/inspector/audio_right_panel.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/design_font.h"
#include "app/widgets/common/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace kestrovan {

namespace {

// QSlider holds integers, so a row without divisions is cut into this many positions. A volume
// range of 0 to 2 then moves in steps of 0.002.
constexpr int kAudioSliderContinuousSteps = 1000;

long long audioPanelRound(double value) { return std::llround(value); }  // halves away from zero

// The caption doubles as the accessible name. The field comes back empty and unconnected, so the
// caller sets its text and its commit handler.
QLineEdit* audioPanelNameField(const QString& label, QWidget* parent, QVBoxLayout* column) {
    column->addWidget(themeLabel(label, kThemeFontBody, QFont::Medium, kThemeMuted, parent));
    auto* field = new QLineEdit(parent);
    field->setFont(designFont(kThemeFontBodyLarge));
    field->setAccessibleName(label);
    column->addWidget(field);
    return field;
}

QCheckBox* audioPanelSwitch(const QString& text, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setFont(designFont(kThemeFontBodyLarge));
    box->setCursor(Qt::PointingHandCursor);
    box->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(themeCss(kThemeTextRgb)));
    return box;
}

// Commits the trimmed text on Enter or when editing ends; a blank text is ignored.
void audioPanelCommitName(QLineEdit* field, std::function<void(const QString&)> rename) {
    // The field is also the context object, so the connection and the captured callback end with
    // it.
    QObject::connect(field, &QLineEdit::editingFinished, field, [field, rename] {
        const QString trimmed = field->text().trimmed();
        if (!trimmed.isEmpty()) rename(trimmed);
    });
}

QVBoxLayout* audioPanelColumn(QWidget* widget) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(kThemePanelPadding, kThemePanelPadding, kThemePanelPadding, kThemePanelPadding);
    column->setSpacing(kThemeSpacingLarge);
    return column;
}

}  // namespace

// A volume of 1 is 100%, so 0.125 becomes 12.5 and shows as 13%.
QString audioVolumeText(double volume) { return QStringLiteral("%1%").arg(audioPanelRound(volume * 100)); }

QString audioSourceLabel(AudioAssetKind kind) {
    switch (kind) {
    case AudioAssetKind::importedFile:
        return QStringLiteral("Imported audio");
    case AudioAssetKind::videoStream:
        return QStringLiteral("Detached from video");
    case AudioAssetKind::recording:
        return QStringLiteral("Recorded in Kestrovan");
    case AudioAssetKind::generatedAi:
        return QStringLiteral("AI-generated music");
    }
    // The switch has no default, which lets a compiler warn about an unhandled kind. A value
    // outside the enumerators ends here with an empty label.
    return {};
}

// The end is rounded from the exact sum, not from two rounded parts: a start of 100.4 and a
// duration of 50.4 give 100 and 151, where separate rounding would give 150.
QString audioTrimText(const AudioClip& clip) {
    return QStringLiteral("Trim: %1 ms → %2 ms")
        .arg(audioPanelRound(clip.sourceStartMs))
        .arg(audioPanelRound(clip.sourceStartMs + clip.durationMs));
}

// ---- Slider row

AudioSliderRow::AudioSliderRow(const QString& title, ProjectState* project, QWidget* parent)
    : QWidget(parent), gesture_(project, nullptr) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kThemeSpacingTight);
    auto* top = new QHBoxLayout();
    title_ = themeLabel(title, kThemeFontBody, QFont::Medium, kThemeText, this);
    value_ = themeLabel({}, kThemeFontBody, QFont::Normal, kThemeMuted, this);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(title_, 1);
    top->addWidget(value_);
    column->addLayout(top);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setAccessibleName(title);
    column->addWidget(slider_);
    // Begin and end bracket a drag on the project gesture, and the moves reported between them are
    // turned into values for the owner.
    reportSliderGestures(slider_, {.begin = [this] { gesture_.begin(); },
                                   .move = [this](int position) {
                                       // The owner assigns onChange after construction, so it can
                                       // still be empty here.
                                       if (!onChange) return;
                                       const int positions = divisions_ > 0 ? divisions_ : kAudioSliderContinuousSteps;
                                       // This is the inverse of the mapping in display. With a
                                       // maximum of 2 and 1000 positions, position 250 gives 0.5.
                                       // The division has to be in floating point to keep the
                                       // fraction.
                                       onChange(maximum_ * position / double(positions));
                                   },
                                   .end = [this](int) { gesture_.end(); }});
}

// Zero means the row has no divisions. A maximum of 10000 with 100 divisions gives 100.
double AudioSliderRow::stepSize() const { return divisions_ > 0 ? maximum_ / divisions_ : 0.0; }

// Takes a value from the model and places the handle, range and text to match. The maximum and
// divisions are stored because later moves are converted with them.
void AudioSliderRow::display(double value, double maximum, int divisions, const QString& text) {
    // A maximum of zero or less is replaced by 1, which keeps the division below defined. The
    // clamp still uses 0 as its upper limit, so the handle rests at the start.
    maximum_ = maximum > 0 ? maximum : 1;
    divisions_ = divisions;
    const int positions = divisions > 0 ? divisions : kAudioSliderContinuousSteps;
    // A NaN or infinite value becomes 0 first, since neither can be turned into a sensible
    // position.
    const double clamped = std::clamp(std::isfinite(value) ? value : 0.0, 0.0, maximum > 0 ? maximum : 0.0);
    // Changing the range can also shift the value, so signals are blocked before both. Otherwise a
    // model update would send out valueChanged.
    const QSignalBlocker quiet(slider_);
    slider_->setRange(0, positions);
    slider_->setSingleStep(1);
    slider_->setPageStep(std::max(1, positions / 10));
    // While the user holds the handle it is left where it is, so an update during a drag can't
    // pull it away; the text still follows. A value of 0.5 with a maximum of 2 lands on 250 of
    // 1000.
    if (!slider_->isSliderDown()) slider_->setValue(int(std::lround(clamped / maximum_ * positions)));
    value_->setText(text);
}

// ---- Track

AudioTrackInspector::AudioTrackInspector(ProjectState& project, const AudioTrack& track, QWidget* parent)
    : QWidget(parent), project_(&project), track_(track) {
    setObjectName(QStringLiteral("AudioTrackInspector"));
    auto* column = audioPanelColumn(this);
    name_ = audioPanelNameField(QStringLiteral("Track name"), this, column);
    name_->setText(track.name);
    volume_ = new AudioSliderRow(QStringLiteral("Track volume"), &project, this);
    column->addWidget(volume_);
    mute_ = audioPanelSwitch(QStringLiteral("Mute track"), this);
    column->addWidget(mute_);
    column->addStretch(1);
    audioPanelCommitName(name_, [this](const QString& name) {
        if (project_) project_->renameAudioTrack(track_.id, name);
    });
    volume_->onChange = [this](double v) {
        if (project_) project_->setAudioTrackVolume(track_.id, v);
    };
    // Unlike toggled, clicked is not emitted by setChecked, so this runs for user actions and not
    // when showTrack updates the box.
    connect(mute_, &QCheckBox::clicked, this, [this](bool on) {
        if (project_) project_->setAudioTrackMuted(track_.id, on);
    });
    showTrack(track);
}

void AudioTrackInspector::setTrack(const AudioTrack& track) {
    // The name is replaced only when another track arrives, so a refresh does not wipe out text
    // still being typed. The comparison must come before track_ is overwritten.
    if (track.id != track_.id) name_->setText(track.name);
    track_ = track;
    showTrack(track);
}

void AudioTrackInspector::showTrack(const AudioTrack& given) {
    // The project's current entry is preferred; the given copy serves when the project is gone or
    // no longer knows the id.
    const AudioTrack* current = project_ ? project_->audioTrackById(given.id) : nullptr;
    const AudioTrack& track = current ? *current : given;
    // The range runs from 0 to 2, that is 0% to 200%, and zero divisions makes it continuous.
    volume_->display(track.volume, 2, 0, audioVolumeText(track.volume));
    const QSignalBlocker quiet(mute_);
    mute_->setChecked(track.muted);
}

// ---- Clip

AudioClipInspector::AudioClipInspector(ProjectState& project, const AudioClip& clip, QWidget* parent)
    : QWidget(parent), project_(&project), clip_(clip) {
    setObjectName(QStringLiteral("AudioClipInspector"));
    auto* column = audioPanelColumn(this);
    name_ = audioPanelNameField(QStringLiteral("Clip name"), this, column);
    // The clip's name is optional, and a missing one shows as an empty field.
    name_->setText(clip.name.value_or(QString()));
    source_ = themeLabel({}, kThemeFontSmall, QFont::Normal, kThemeMuted, this);
    source_->setObjectName(QStringLiteral("audio-source-label"));
    column->addWidget(source_);
    volume_ = new AudioSliderRow(QStringLiteral("Volume"), &project, this);
    column->addWidget(volume_);
    mute_ = audioPanelSwitch(QStringLiteral("Mute clip"), this);
    column->addWidget(mute_);
    fadeIn_ = new AudioSliderRow(QStringLiteral("Fade in"), &project, this);
    column->addWidget(fadeIn_);
    fadeOut_ = new AudioSliderRow(QStringLiteral("Fade out"), &project, this);
    column->addWidget(fadeOut_);
    trim_ = themeLabel({}, kThemeFontBody, QFont::Normal, kThemeMuted, this);
    trim_->setObjectName(QStringLiteral("audio-trim"));
    column->addWidget(trim_);
    reset_ = new QPushButton(QStringLiteral("Reset audio adjustments"), this);
    reset_->setFont(designFont(kThemeFontBodyLarge, QFont::Medium));
    reset_->setCursor(Qt::PointingHandCursor);
    reset_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: %3px; "
                                         "padding: 8px 12px; background: transparent; }")
                              .arg(themeCss(kThemeTextRgb), themeCss(kThemeBorderRgb)).arg(kThemeRadiusControl));
    column->addWidget(reset_);
    delete_ = new QPushButton(QStringLiteral("Delete clip"), this);
    delete_->setFont(designFont(kThemeFontBodyLarge, QFont::Medium));
    delete_->setCursor(Qt::PointingHandCursor);
    delete_->setFlat(true);
    delete_->setIcon(inspectorIcon(QStringLiteral("delete"), 16, kThemeErrorText));
    delete_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; "
                                          "text-align: left; padding: 6px 0; }")
                               .arg(themeCss(kThemeErrorTextRgb)));
    column->addWidget(delete_);
    column->addStretch(1);

    audioPanelCommitName(name_, [this](const QString& name) {
        if (project_) project_->renameAudioClip(clip_.id, name);
    });
    volume_->onChange = [this](double v) {
        if (project_) project_->setAudioClipVolume(clip_.id, v);
    };
    connect(mute_, &QCheckBox::clicked, this, [this](bool on) {
        if (project_) project_->setAudioClipMuted(clip_.id, on);
    });
    // Fades are passed on as whole milliseconds. For a clip of 2550 ms one step is 25.5 ms, so
    // position 1 sets 26.
    fadeIn_->onChange = [this](double ms) {
        if (project_) project_->setAudioClipFadeIn(clip_.id, int(audioPanelRound(ms)));
    };
    fadeOut_->onChange = [this](double ms) {
        if (project_) project_->setAudioClipFadeOut(clip_.id, int(audioPanelRound(ms)));
    };
    connect(reset_, &QPushButton::clicked, this, [this] {
        if (project_) project_->resetAudioClipAdjustments(clip_.id);
    });
    // The handler works on a local pointer and a copied id, so the call does not depend on this
    // inspector's members staying alive.
    connect(delete_, &QPushButton::clicked, this, [this] {
        // The panel rebuilds without this inspector during the call.
        if (QPointer<ProjectState> project = project_) project->removeAudioClip(QString(clip_.id));
    });
    showClip(clip);
}

void AudioClipInspector::setClip(const AudioClip& clip) {
    // As with tracks, the name field changes only for a different clip, and the ids are compared
    // before the stored copy is replaced.
    if (clip.id != clip_.id) name_->setText(clip.name.value_or(QString()));
    clip_ = clip;
    showClip(clip);
}

void AudioClipInspector::showClip(const AudioClip& given) {
    const AudioClip* current = project_ ? project_->audioClipById(given.id) : nullptr;
    const AudioClip& clip = current ? *current : given;
    const AudioAsset* asset = project_ ? project_->audioAssetById(clip.assetId) : nullptr;
    // Without an asset the label is hidden, so the source of a formerly shown clip can't linger.
    source_->setVisible(asset != nullptr);
    if (asset) source_->setText(audioSourceLabel(asset->kind));
    volume_->display(clip.volume, 2, 0, audioVolumeText(clip.volume));
    {
        const QSignalBlocker quiet(mute_);
        mute_->setChecked(clip.muted);
    }
    // A fade can reach the clip's length but at most 10 s. With 100 divisions, a 4000 ms clip
    // moves in steps of 40 ms and a 60000 ms clip in steps of 100 ms.
    const double fadeMax = std::clamp(clip.durationMs, 0.0, 10000.0);
    // The text shows the stored fade even when it exceeds the maximum; the handle then stops at
    // the end of its range.
    fadeIn_->display(clip.fadeInMs, fadeMax, 100, QStringLiteral("%1 ms").arg(clip.fadeInMs));
    fadeOut_->display(clip.fadeOutMs, fadeMax, 100, QStringLiteral("%1 ms").arg(clip.fadeOutMs));
    trim_->setText(audioTrimText(clip));
}

// ---- Panel

AudioRightPanel::AudioRightPanel(StudioState& studio, ProjectState& project, QWidget* parent)
    : InspectorPanelFrame(QStringLiteral("Audio"), 340,
                          [state = QPointer<StudioState>(&studio)] {
                              // The guarded pointer turns a close request into a no-op once the
                              // studio state is destroyed.
                              if (state) state->closeRightPanel();
                          },
                          {}, parent),
      studio_(&studio),
      project_(&project) {
    setObjectName(QStringLiteral("AudioRightPanel"));
    setBodyMargins(0);
    hint_ = themeLabel(hintText(), kThemeFontBodyLarge, QFont::Normal, kThemeMuted, this);
    hint_->setObjectName(QStringLiteral("NoAudioSelection"));
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setContentsMargins(24, 0, 24, 0);
    // The hint goes into the frame's own layout, not the scrolled body, so it stays visible while
    // the scroll area is hidden. The cast requires that layout to be a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->addWidget(hint_, 1);
    connect(&studio, &StudioState::changed, this, &AudioRightPanel::refresh);
    connect(&project, &ProjectState::changed, this, &AudioRightPanel::refresh);
    // The signals report later changes only, so the first state is fetched here.
    refresh();
}

// QObject would cut these connections itself, but only after this class's members are gone.
// Disconnecting first keeps a late signal from running refresh on a half-destroyed panel.
AudioRightPanel::~AudioRightPanel() {
    if (project_) disconnect(project_, nullptr, this, nullptr);
    if (studio_) disconnect(studio_, nullptr, this, nullptr);
}

void AudioRightPanel::dropInspectors(bool keepClip, bool keepTrack) {
    const auto drop = [this](QWidget* inspector) {
        // Deletion waits for the event loop, so the widget is hidden and taken out of the layout
        // now to make room for its successor.
        inspector->hide();
        body()->removeWidget(inspector);
        // It may be in the middle of its own button's click.
        inspector->deleteLater();
    };
    // Clearing the pointer makes the next refresh build a new inspector instead of using the one
    // awaiting deletion.
    if (!keepClip && clipInspector_) {
        drop(clipInspector_);
        clipInspector_ = nullptr;
    }
    if (!keepTrack && trackInspector_) {
        drop(trackInspector_);
        trackInspector_ = nullptr;
    }
}

void AudioRightPanel::refresh() {
    if (!project_) return;
    const AudioClip* clip = nullptr;
    const AudioTrack* track = nullptr;
    // A clip takes precedence over a track. A selected id that no longer resolves leaves the clip
    // null, and the track is tried next.
    if (const auto& id = project_->selectedAudioClipId()) clip = project_->audioClipById(*id);
    if (!clip) {
        if (const auto& id = project_->selectedAudioTrackId()) track = project_->audioTrackById(*id);
    }
    // At most one of the two flags is true, so a clip inspector and a track inspector are not kept
    // side by side.
    dropInspectors(clip != nullptr, clip == nullptr && track != nullptr);
    if (!clip && !track) {
        scrollArea()->hide();
        hint_->show();
        return;
    }
    hint_->hide();
    scrollArea()->show();
    if (clip) {
        if (clipInspector_) {
            // Reusing the inspector keeps its focus, a half-typed name and a drag in progress
            // across refreshes.
            clipInspector_->setClip(*clip);
        } else {
            clipInspector_ = new AudioClipInspector(*project_, *clip, body()->parentWidget());
            body()->addWidget(clipInspector_);
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            clipInspector_->show();
        }
    } else if (trackInspector_) {
        // Here the clip is null and the early return has ruled out a null track, so the
        // dereference holds.
        trackInspector_->setTrack(*track);
    } else {
        trackInspector_ = new AudioTrackInspector(*project_, *track, body()->parentWidget());
        body()->addWidget(trackInspector_);
        trackInspector_->show();
    }
}

}  // namespace kestrovan
