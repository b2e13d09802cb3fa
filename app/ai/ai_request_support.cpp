/*
 * Shared steps for requests to the AI server: waiting for a reply, building an item's path,
 * renewing the session and reading the answer. The readers reduce malformed bytes and JSON to
 * AiAnswerUnreadable, so a client has one type to translate.
 */
#include "app/ai/ai_request_support.h"

#include "app/util/bounded_json.h"
#include "app/util/parse_failure.h"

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
    // A reply that has already finished will not emit finished() again, so connecting to it would
    // leave the waiter hanging.
    if (reply->isFinished()) {
        promise->finish();
    } else {
        QObject::connect(reply, &QNetworkReply::finished, context, [promise] { promise->finish(); });
        // Covers a reply deleted before it finishes. Both lambdas share the promise, and finishing
        // it a second time has no effect.
        QObject::connect(reply, &QObject::destroyed, context, [promise] { promise->finish(); });
    }
    return promise->future();
}

QString aiMediaItemPath(const QString& id, const char* invalidIdMessage) {
    // Percent-encoding leaves dots as they are, so these two need their own test, while "a/b?"
    // simply becomes "a%2Fb%3F".
    if (id == QLatin1String(".") || id == QLatin1String("..")) throw std::invalid_argument(invalidIdMessage);
    return QStringLiteral("/api/ai/media/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QCoro::Task<void> renewAiSession(const std::function<QCoro::Task<void>()>& renewSession,
                                 const std::optional<QString>& sentToken, const std::optional<QString>& tokenNow) {
    if (!renewSession) co_return;
    // Skips the renewal only when both tokens exist and differ. Sent A and now B returns at once;
    // A and A, or either one missing, renews.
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
    // Stateless makes a sequence cut off at the end an error instead of holding it back for a
    // further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens on conversion to QString, so hasError() means something only after this
    // line.
    const QString decoded = decoder.decode(QByteArrayView(begin, end - begin));
    if (decoder.hasError()) throw AiAnswerUnreadable();
}

nlohmann::ordered_json readAiAnswerJson(const char* begin, const char* end) {
    try {
        return parseBoundedJson(std::string_view(begin, std::size_t(end - begin)));
    } catch (const std::exception&) {
        throw AiAnswerUnreadable();
    }
}

std::optional<QString> aiAnswerText(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string&>());
}

// Rethrows to test the type, so the pointer must hold an exception. Other failures give false, and
// readAiAnswerMembers() then passes them on unchanged.
bool isAiAnswerFormatFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const nlohmann::json::exception&) {
        return true;
    } catch (const ParseFailureMarker&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace kestrovan
