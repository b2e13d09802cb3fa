#include "server/standin_util.h"

#include <sodium.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QStringDecoder>

namespace kestrovan::standin {

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(count));
    return bytes;
}

QString randomHex(int byteCount) { return QString::fromLatin1(randomBytes(byteCount).toHex()); }

// Uses - and _ and drops the = padding, so the text can stand in a URL unescaped; 32 bytes give 43
// characters.
QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString macHex(const QByteArray& key, const QByteArray& message) {
    unsigned char keyBytes[crypto_auth_KEYBYTES] = {};
    // Hashing turns a key of whatever length into 32 bytes, the size crypto_auth takes, so callers
    // need not pad or cut keys.
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    std::memcpy(keyBytes, digest.constData(), std::min<size_t>(sizeof keyBytes, size_t(digest.size())));
    unsigned char out[crypto_auth_BYTES];
    crypto_auth(out, reinterpret_cast<const unsigned char*>(message.constData()), quint64(message.size()), keyBytes);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex());
}

bool constantTimeEqual(const QByteArray& a, const QByteArray& b) {
    // Different lengths return at once: the time taken hides where the contents differ, not that
    // the lengths do. sodium_memcmp also needs both buffers to have the same size.
    if (a.size() != b.size()) return false;
    return sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

qint64 nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

std::string isoUtcNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

std::string isoUtc(qint64 epochSeconds) {
    return QDateTime::fromSecsSinceEpoch(epochSeconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

// Looks at bytes, not characters, which works because in UTF-8 a quote, backslash or bracket byte
// never occurs inside a longer character. Whether the brackets match is left to the parser.
bool jsonNestedDeeperThan(const QByteArray& text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so in "a\"[" the second quote does not
            // end the string and the bracket is not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{' || c == '[') {
            // Exactly `limit` levels pass: with a limit of 2, [[]] is accepted and the third
            // bracket of [[[ returns true.
            if (++depth > limit) return true;
        } else if (c == '}' || c == ']') --depth;
    }
    return false;
}

namespace {

RequestError badField(const char* key, const char* what) {
    return {400, QStringLiteral("Field \"%1\" %2.").arg(QString::fromLatin1(key), QString::fromLatin1(what)),
            QStringLiteral("invalid_request")};
}

}  // namespace

Json parseJsonObject(const QByteArray& body) {
    // The decoder works lazily: converting its result to QString does the decoding, and hasError()
    // tells nothing before that.
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)QString(decoder(body));
    if (decoder.hasError()) throw RequestError{400, QStringLiteral("The body is not UTF-8."), QStringLiteral("invalid_request")};
    if (jsonNestedDeeperThan(body, kMaxRequestJsonDepth))
        throw RequestError{400, QStringLiteral("The body is nested too deeply."), QStringLiteral("invalid_request")};
    Json value;
    try {
        value = Json::parse(body.constData(), body.constData() + body.size());
    } catch (const nlohmann::json::exception&) {
        throw RequestError{400, QStringLiteral("The body is not JSON."), QStringLiteral("invalid_request")};
    }
    if (!value.is_object())
        throw RequestError{400, QStringLiteral("The body is not a JSON object."), QStringLiteral("invalid_request")};
    return value;
}

QString requireString(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) throw badField(key, "is missing");
    if (!found->is_string()) throw badField(key, "must be text");
    return QString::fromStdString(found->get<std::string>());
}

bool requireBool(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) throw badField(key, "is missing");
    if (!found->is_boolean()) throw badField(key, "must be true or false");
    return found->get<bool>();
}

qint64 requireInteger(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) throw badField(key, "is missing");
    // 3.0 is parsed as a floating-point number and so is refused, though its value is whole.
    if (!found->is_number_integer()) throw badField(key, "must be an integer");
    return found->get<qint64>();
}

// Returns a reference into `object`, which must outlive its use; the same goes for requireObject.
const Json& requireArray(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) throw badField(key, "is missing");
    if (!found->is_array()) throw badField(key, "must be a list");
    return *found;
}

const Json& requireObject(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) throw badField(key, "is missing");
    if (!found->is_object()) throw badField(key, "must be an object");
    return *found;
}

std::optional<QString> optionalString(const Json& object, const char* key) {
    const auto found = object.find(key);
    // A null counts as absent, while an empty text is returned as a value.
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw badField(key, "must be text");
    return QString::fromStdString(found->get<std::string>());
}

// toHtmlEscaped leaves the single quote alone. It is replaced afterwards, as the & of &#39; would
// otherwise be escaped itself.
QString htmlEscape(const QString& text) { return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;")); }

// The title is escaped here, but `bodyHtml` goes in as markup, so callers escape the text in it.
// The two-argument arg() fills both places in one pass, so a %2 within the title stays as it is.
void sendPage(const ExchangePtr& exchange, int status, const QString& title, const QString& bodyHtml) {
    const QString page = QStringLiteral(
                             "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>%1</title></head>\n"
                             "<body>\n<h1>%1</h1>\n%2\n</body></html>\n")
                             .arg(htmlEscape(title), bodyHtml);
    exchange->send(status, "text/html; charset=utf-8", page.toUtf8(),
                   {{"content-security-policy", "default-src 'self'"}, {"x-content-type-options", "nosniff"}});
}

}  // namespace kestrovan::standin
