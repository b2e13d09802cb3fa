#pragma once

// Finds the controls of a built screen by what the user sees: a button's text, a switch's or
// slider's accessible name, a label's text. Tests of screens made of many small rows use these
// instead of one accessor per control. Also where such tests save their pictures.
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStringList>
#include <QWidget>

namespace kestrovan::testkit {

// The first button under `root` whose text reads `text` (chips, segments, plain buttons; a doubled
// "&&" reads as "&").
inline QAbstractButton* buttonWithText(const QWidget* root, const QString& text) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (QString(button->text()).replace(QLatin1String("&&"), QLatin1String("&")) == text) return button;
    }
    return nullptr;
}

// The first widget of type T under `root` whose accessible name is `name`.
template <typename T>
T* widgetNamed(const QWidget* root, const QString& name) {
    for (T* widget : root->findChildren<T*>()) {
        if (widget->accessibleName() == name) return widget;
    }
    return nullptr;
}

// The texts of the labels under `root` that would show with `root` shown.
inline QStringList visibleLabelTexts(const QWidget* root) {
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

// The line edit under `root` whose object name starts with `prefix`.
inline QLineEdit* lineEditStartingWith(const QWidget* root, const QString& prefix) {
    for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
        if (edit->objectName().startsWith(prefix) && !edit->isHidden()) return edit;
    }
    return nullptr;
}

// "<build>/test-screenshots/<folder>/<name>.png", the folder made when missing.
inline QString screenPicturePath(const QString& folder, const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/" + folder;
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// Lets posted layout and paint work run a few rounds.
inline void settleScreen() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace kestrovan::testkit
