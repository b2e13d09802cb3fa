/*
 * Checks the sentences shown for system error codes: known causes get their own wording, with the
 * path where it helps, and no sentence shows the bare code.
 */
#include "app/util/system_error_text.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace kestrovan {
namespace {

TEST(SystemErrorText, EachCauseReadsAsWordsAndNamesWhatItIsAbout) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("take.wav"));
    struct Case { int error; QString path; QString expected; };
    // A refused write names the folder: take.wav gives its parent, while a folder's own path is
    // kept. A vanished file is named in full. Without a path, a general wording is used.
    const Case cases[] = {
        {ENOSPC, file, QStringLiteral("The disk is full.")},
        {EDQUOT, {}, QStringLiteral("The disk is full.")},
        {EFBIG, file, QStringLiteral("The file is larger than the disk allows.")},
        {EACCES, file, QStringLiteral("Kestrovan can't write to %1.").arg(dir.path())},
        {EROFS, dir.path(), QStringLiteral("Kestrovan can't write to %1.").arg(dir.path())},
        {EPERM, {}, QStringLiteral("Kestrovan can't write to that folder.")},
        {ENOENT, file, QStringLiteral("%1 is no longer there.").arg(file)},
        {ENOENT, {}, QStringLiteral("A file Kestrovan needs is no longer there.")},
        {EIO, file, QStringLiteral("The disk could not be read or written.")},
    };
    for (const Case& c : cases) EXPECT_EQ(systemErrorText(c.error, c.path), c.expected) << c.error;
}

TEST(SystemErrorText, NoCauseEverShowsItsNumber) {
    for (int error : {0, E2BIG, EXDEV, 28, 9999}) {
        const QString text = systemErrorText(error, QStringLiteral("/tmp/x.mp4"));
        // Zero is exempt from the digit check but not from the one for the word "error".
        EXPECT_FALSE(text.contains(QString::number(error)) && error != 0) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("error"), Qt::CaseInsensitive)) << text.toStdString();
    }
    // Having no code at all reads the same as code 0.
    EXPECT_EQ(systemErrorText(std::optional<int>{}, {}), systemErrorText(0));
    EXPECT_TRUE(isDiskFullError(ENOSPC));
    // EFBIG counts as a full disk here, although its sentence differs from that of ENOSPC.
    EXPECT_TRUE(isDiskFullError(EFBIG));
    EXPECT_FALSE(isDiskFullError(EACCES));
}

}  // namespace
}  // namespace kestrovan
