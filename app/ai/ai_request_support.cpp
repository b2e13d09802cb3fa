#include "app/ai/ai_request_support.h"

#include <QByteArrayView>
#include <QNetworkReply>
#include <QPromise>
#include <QStringDecoder>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace kestrovan {

QFuture<void> aiReplyFinished(QNetworkReply* reply, QObject* context) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (reply->isFinished()) {
        promise->finish();
    } else {
        QObject::connect(reply, &QNetworkReply::finished, context, [promise] { promise->finish(); });
        QObject::connect(reply, &QObject::destroyed, context, [promise] { promise->finish(); });
    }
    return promise->future();
}

QString aiMediaItemPath(const QString& id, const char* invalidIdMessage) {
    if (id == QLatin1String(".") || id == QLatin1String("..")) throw std::invalid_argument(invalidIdMessage);
    return QStringLiteral("/api/ai/media/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QCoro::Task<void> renewAiSession(const std::function<QCoro::Task<void>()>& renewSession,
                                 const std::optional<QString>& sentToken, const std::optional<QString>& tokenNow) {
    if (!renewSession) co_return;
    if (sentToken && tokenNow && *sentToken != *tokenNow) co_return;
    QCoro::Task<void> renewing = renewSession();
    co_await renewing;
}

namespace {

bool isAsciiOnly(const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

}  // namespace

void requireAiUtf8(const char* begin, const char* end) {
    if (isAsciiOnly(begin, end)) return;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(begin, end - begin));
    if (decoder.hasError()) throw std::runtime_error("FormatException: Invalid UTF-8 byte sequence in the answer");
}

}  // namespace kestrovan
