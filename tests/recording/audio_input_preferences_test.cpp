/*
 * Checks that the chosen input's id is kept as a small JSON file and that a missing or unusable
 * file reads as no choice. Each test sets up a ScopedSupportDir before it touches the preferences,
 * because filePath() points into that folder. Content that saveDeviceId() would not produce is
 * written straight to the same path and then loaded.
 */
#include "app/recording/audio_input_preferences.h"

#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace kestrovan;

namespace {

void writePreferenceText(const QByteArray& text) {
    const QString path = AudioInputPreferences::filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

}  // namespace

TEST(AudioInputPreferences, SavesCompactJsonAndReadsItBack) {
    testkit::ScopedSupportDir support;
    AudioInputPreferences preferences;
    EXPECT_TRUE(AudioInputPreferences::filePath().startsWith(support.path()));
    EXPECT_TRUE(AudioInputPreferences::filePath().endsWith("/preferences/audio_input.json"));
    EXPECT_EQ(preferences.loadDeviceId(), std::nullopt);
    preferences.saveDeviceId(QStringLiteral("alsa_input.usb-1"));
    QFile file(AudioInputPreferences::filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), R"({"deviceId":"alsa_input.usb-1"})");
    EXPECT_EQ(preferences.loadDeviceId(), "alsa_input.usb-1");
}

TEST(AudioInputPreferences, SavingNoneOrEmptyDeletesTheFileAndSavingAgainRecreatesIt) {
    testkit::ScopedSupportDir support;
    AudioInputPreferences preferences;
    // An absent value and a present but empty string both mean no choice. Each round saves "mic"
    // first, so that there is a file to delete.
    for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(QString())}) {
        preferences.saveDeviceId(QStringLiteral("mic"));
        ASSERT_TRUE(QFileInfo::exists(AudioInputPreferences::filePath()));
        preferences.saveDeviceId(none);
        EXPECT_FALSE(QFileInfo::exists(AudioInputPreferences::filePath()));
    }
    // Removes the whole folder and not just the file, so the next save has to create the folder
    // again.
    QDir(QFileInfo(AudioInputPreferences::filePath()).absolutePath()).removeRecursively();
    preferences.saveDeviceId(QStringLiteral("again"));
    EXPECT_EQ(preferences.loadDeviceId(), "again");
}

TEST(AudioInputPreferences, WrongContentReadsAsNone) {
    testkit::ScopedSupportDir support;
    AudioInputPreferences preferences;
    // In order: an empty id, a number, an array instead of an object, an object without its
    // closing brace, and an object without the key.
    for (const QByteArray text : {QByteArray(R"({"deviceId":""})"), QByteArray(R"({"deviceId":5})"),
                                  QByteArray(R"(["mic"])"), QByteArray(R"({"deviceId":"mic")"), QByteArray(R"({})")}) {
        writePreferenceText(text);
        EXPECT_EQ(preferences.loadDeviceId(), std::nullopt) << text.constData();
    }
}
