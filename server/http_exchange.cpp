/*
 * Turns one answer into HTTP/1.1 bytes on a Qt socket: whole from memory, pumped from a file, or
 * pushed piece by piece by the caller. An answering call records the status, settles how the
 * body's end is marked and writes the head; the body then usually goes through writeBodyPiece,
 * which counts bytes and applies the cut. Completed answers meet in finish, which closes the
 * connection if asked and reports to the server once. finished_ and streaming_ make an exchange
 * take a single answer, so a late second one is dropped. The fault fields must be set before
 * answering, because the head is built from them.
 */
#include "server/http_exchange.h"

#include "server/standin_http_server.h"

#include <zlib.h>

namespace kestrovan::standin {

namespace {

constexpr qint64 kPiece = 64 * 1024;
// Limit on bytes queued in the socket while a file is sent. The check comes before each read, so
// the queue can pass it by nearly one piece plus chunk framing.
constexpr qint64 kHighWater = 256 * 1024;

}  // namespace

// An unlisted status gets the neutral word "Status", so the status line still has a phrase.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

QByteArray gzipCompress(const QByteArray& bytes) {
    z_stream stream{};
    // Adding 16 to the window size of 15 makes zlib write a gzip header and trailer instead of its
    // own wrapper. If the setup fails, the result is an empty array.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    QByteArray out;
    // Sized from deflateBound so that one deflate call with Z_FINISH can take the whole input and
    // write the trailer; total_out then gives the real length to trim to.
    out.resize(qsizetype(deflateBound(&stream, uLong(bytes.size())) + 32));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

HttpExchange::HttpExchange(StandinHttpServer* server, QTcpSocket* socket) : server_(server), socket_(socket) {
    timer_.start();
}

HttpExchange::~HttpExchange() {
    // The connected lambdas hold a raw `this` and have the socket as context. The socket can
    // outlive the exchange, so they must be cut here.
    if (pumpConnection_) QObject::disconnect(pumpConnection_);
    if (goneConnection_) QObject::disconnect(goneConnection_);
}

// The first match wins. A missing header gives a null array, which logRequest tells apart with
// isNull.
QByteArray HttpExchange::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName) return value;
    return {};
}

QString HttpExchange::target() const {
    return rawQuery.isEmpty() ? path : path + QLatin1Char('?') + QString::fromLatin1(rawQuery);
}

bool HttpExchange::isConnected() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

// The connection is kept in goneConnection_, which finish disconnects before closing the socket,
// so the answer's own close is not taken for a client leaving. Without a socket nothing is
// registered and `done` does not run.
void HttpExchange::onClientGone(std::function<void()> done) {
    if (!socket_) return;
    goneConnection_ = QObject::connect(socket_, &QAbstractSocket::disconnected, socket_,
                                       [done = std::move(done)] { done(); });
}

// Builds the head and decides how the client finds the body's end. Chunked takes precedence over a
// length; with neither, as for 204 or a plain stream, no framing header is added. For status 200,
// no headers, length 5 and close, the result is the status line, "content-length: 5", "connection:
// close" and a blank line.
QByteArray HttpExchange::headBytes(int status, const HeaderList& headers, std::optional<qint64> length, bool chunked,
                                   bool close) const {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    auto has = [&](const QByteArray& name) {
        for (const auto& pair : headers)
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0) return true;
        return false;
    };
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    if (chunked) head += "transfer-encoding: chunked\r\n";
    else if (length && !has("content-length")) head += "content-length: " + QByteArray::number(*length) + "\r\n";
    if (close) head += "connection: close\r\n";
    head += "\r\n";
    return head;
}

void HttpExchange::writeBodyPiece(const QByteArray& piece) {
    // An empty piece must not reach the chunked branch: a chunk of size 0 would end the body
    // early.
    if (!isConnected() || piece.isEmpty()) return;
    QByteArray bytes = piece;
    if (cutAfterBytes) {
        // The budget counts body bytes without chunk framing. With a cut at 100,000 and pieces of
        // 65,536, the first goes out whole, the second is trimmed to 34,464 and later ones are
        // dropped.
        const qint64 room = *cutAfterBytes - bodyBytesSent_;
        if (room <= 0) return;
        bytes.truncate(qsizetype(std::min<qint64>(room, bytes.size())));
    }
    bodyBytesSent_ += bytes.size();
    if (chunkedBody_) socket_->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
    else socket_->write(bytes);
}

void HttpExchange::send(int status, const QByteArray& contentType, const QByteArray& bodyBytes, const HeaderList& extra) {
    // An answer already ended or streaming has its head on the way, so another would corrupt the
    // connection.
    if (finished_ || streaming_) return;
    status_ = status;
    HeaderList all;
    if (!contentType.isEmpty()) all.emplaceBack("content-type", contentType);
    all += extra;
    all += extraHeaders;
    QByteArray payload = bodyBytes;
    // Compression comes before the length and the cut are worked out, so both count compressed
    // bytes.
    if (gzipBody && !payload.isEmpty()) {
        payload = gzipCompress(payload);
        all.emplaceBack("content-encoding", "gzip");
    }
    chunkedBody_ = forceChunked;
    // A cut counts only if it drops something: a limit of 10 on a 10-byte payload is a complete
    // answer and keeps its normal ending.
    const bool cut = cutAfterBytes && *cutAfterBytes < payload.size();
    closeAfter_ = cut || header("connection").compare("close", Qt::CaseInsensitive) == 0;
    if (isConnected()) {
        // The length is that of the full payload even when the body will be cut, so the client
        // sees the connection close before the promised bytes arrive.
        const QByteArray head = headBytes(status, all, chunkedBody_ ? std::nullopt : std::optional<qint64>(payload.size()),
                                          chunkedBody_, closeAfter_);
        if (!chunkedBody_ && !cutAfterBytes) {
            // One write for the whole answer.
            socket_->write(head + payload);
            // This path bypasses writeBodyPiece, so the count is set by hand.
            bodyBytesSent_ = payload.size();
        } else {
            socket_->write(head);
            for (qsizetype at = 0; at < payload.size(); at += kPiece) writeBodyPiece(payload.mid(at, kPiece));
            // The closing chunk is withheld after a cut, which leaves the chunked body visibly
            // incomplete.
            if (chunkedBody_ && !cut) socket_->write("0\r\n\r\n");
        }
    }
    // Reached even when the client has gone, so the exchange is still reported to the server.
    finish(closeAfter_);
}

void HttpExchange::sendJson(int status, const Json& value, const HeaderList& extra) {
    send(status, "application/json", QByteArray::fromStdString(value.dump()), extra);
}

// The plain form drops both `code` and `retryable`, and the music form drops `retryable`. The body
// goes out through send, so the fault fields shape errors too.
void HttpExchange::sendError(ErrorForm form, int status, const QString& message, const QString& code, bool retryable,
                             const HeaderList& extra) {
    Json body = Json::object();
    switch (form) {
    case ErrorForm::plain: body["error"] = message.toStdString(); break;
    case ErrorForm::music:
        body["error"] = message.toStdString();
        body["code"] = code.toStdString();
        break;
    case ErrorForm::design: {
        Json error = Json::object();
        error["message"] = message.toStdString();
        error["code"] = code.toStdString();
        error["retryable"] = retryable;
        body["error"] = std::move(error);
        break;
    }
    }
    sendJson(status, body, extra);
}

// A 204 has no body, so neither a length nor chunking is passed, whatever forceChunked says.
void HttpExchange::sendNoContent() {
    if (finished_ || streaming_) return;
    status_ = 204;
    closeAfter_ = header("connection").compare("close", Qt::CaseInsensitive) == 0;
    if (isConnected()) socket_->write(headBytes(204, extraHeaders, std::nullopt, false, closeAfter_));
    finish(closeAfter_);
}

void HttpExchange::sendFile(const QByteArray& contentType, const QString& filePath, const HeaderList& extra) {
    if (finished_ || streaming_) return;
    file_ = std::make_unique<QFile>(filePath);
    // streaming_ is still false at this point; were it set earlier, the 404 below would be refused
    // by send.
    if (!file_->open(QIODevice::ReadOnly)) {
        file_.reset();
        sendError(ErrorForm::plain, 404, QStringLiteral("Not found."));
        return;
    }
    status_ = 200;
    streaming_ = true;
    HeaderList all{{"content-type", contentType}};
    all += extra;
    all += extraHeaders;
    chunkedBody_ = forceChunked;
    const qint64 size = file_->size();
    closeAfter_ = (cutAfterBytes && *cutAfterBytes < size) ||
                  header("connection").compare("close", Qt::CaseInsensitive) == 0;
    if (!isConnected()) {
        finish(true);
        return;
    }
    socket_->write(headBytes(200, all, chunkedBody_ ? std::nullopt : std::optional<qint64>(size), chunkedBody_, closeAfter_));
    // The socket draining drives the rest of the file: each bytesWritten signal tops the queue up
    // again. The direct call below starts the cycle.
    pumpConnection_ = QObject::connect(socket_, &QIODevice::bytesWritten, socket_, [this] { pumpFile(); });
    goneConnection_ = QObject::connect(socket_, &QAbstractSocket::disconnected, socket_, [this] { finish(true); });
    pumpFile();
}

// Refills the socket up to kHighWater and returns, so a large file is not held in memory for a
// slow client.
void HttpExchange::pumpFile() {
    if (finished_ || !file_) return;
    if (!isConnected()) {
        finish(true);
        return;
    }
    while (socket_->bytesToWrite() < kHighWater) {
        // Checked before each read, so a cut file ends without the closing chunk and with the
        // connection closed.
        if (cutAfterBytes && bodyBytesSent_ >= *cutAfterBytes) {
            finish(true);
            return;
        }
        const QByteArray piece = file_->read(kPiece);
        if (piece.isEmpty()) {
            if (chunkedBody_) socket_->write("0\r\n\r\n");
            finish(closeAfter_);
            return;
        }
        writeBodyPiece(piece);
    }
}

void HttpExchange::beginStream(int status, const HeaderList& headersToSend) {
    if (finished_ || streaming_) return;
    status_ = status;
    streaming_ = true;
    chunkedBody_ = forceChunked;
    HeaderList all = headersToSend;
    all += extraHeaders;
    // No length is sent, so unless the stream is chunked, closing the connection is its only end
    // mark.
    closeAfter_ = true;
    if (isConnected()) socket_->write(headBytes(status, all, std::nullopt, chunkedBody_, true));
}

void HttpExchange::writeStream(const QByteArray& bytes) {
    if (finished_ || !streaming_) return;
    writeBodyPiece(bytes);
    // Reaching the cut ends the exchange at once; later writeStream and endStream calls then
    // return early and no closing chunk is written.
    if (cutAfterBytes && bodyBytesSent_ >= *cutAfterBytes) finish(true);
}

void HttpExchange::endStream() {
    if (finished_) return;
    if (chunkedBody_ && isConnected()) socket_->write("0\r\n\r\n");
    finish(true);
}

void HttpExchange::closeWithoutAnswer() {
    if (finished_) return;
    // Status 0 is what the request log shows for an unanswered request.
    status_ = 0;
    finish(true);
}

void HttpExchange::finish(bool closeConnection) {
    if (finished_) return;
    // Set before the socket is touched, because disconnectFromHost can emit disconnected straight
    // away and lead back here.
    finished_ = true;
    if (pumpConnection_) QObject::disconnect(pumpConnection_);
    if (goneConnection_) QObject::disconnect(goneConnection_);
    file_.reset();
    if (socket_) {
        // disconnectFromHost lets bytes already queued go out before closing, so the tail of the
        // answer is kept.
        if (closeConnection && socket_->state() != QAbstractSocket::UnconnectedState) socket_->disconnectFromHost();
    }
    if (server_) server_->exchangeFinished(this, socket_.data());
}

}  // namespace kestrovan::standin
