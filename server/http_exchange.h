#pragma once

#include "server/data_folder.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

namespace kestrovan::standin {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Which caller an error answers, and so the form of its body.
enum class ErrorForm {
    plain,   // {"error": text}
    music,   // {"error": text, "code": code}
    design,  // {"error": {"message", "code", "retryable"}}
};

// A request that fails with this is answered in the caller's form (see HttpExchange::sendError).
struct RequestError {
    int status;
    QString message;
    QString code;
    bool retryable = false;
};

class StandinHttpServer;

// One request and its answer. The answer is written straight to the socket, so it may come later
// (after hashing, drawing or encoding) and may be streamed; the socket is held weakly and never
// written once closed. When the answer ends the request is logged.
class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
public:
    HttpExchange(StandinHttpServer* server, QTcpSocket* socket);
    ~HttpExchange();

    // The request.
    QByteArray method;
    QString path;         // percent-encoded, as sent
    QByteArray rawQuery;  // without "?"
    QUrlQuery query;
    HeaderList headers;   // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& lowerName) const;
    QString target() const;  // path and query

    // Fault shaping, set by the fault script before the answer.
    QString faultName;
    std::optional<qint64> cutAfterBytes;  // of the body as sent
    bool forceChunked = false;
    bool gzipBody = false;
    HeaderList extraHeaders;

    // Answers.
    void send(int status, const QByteArray& contentType, const QByteArray& body, const HeaderList& extra = {});
    void sendJson(int status, const Json& value, const HeaderList& extra = {});
    void sendError(ErrorForm form, int status, const QString& message, const QString& code = {},
                   bool retryable = false, const HeaderList& extra = {});
    void sendError(ErrorForm form, const RequestError& error) {
        sendError(form, error.status, error.message, error.code, error.retryable);
    }
    void sendNoContent();
    // Streams the file in 64 KiB pieces with its length.
    void sendFile(const QByteArray& contentType, const QString& filePath, const HeaderList& extra = {});

    // A stream without a length that ends by closing the connection.
    void beginStream(int status, const HeaderList& headers);
    void writeStream(const QByteArray& bytes);
    void endStream();
    // Closes the connection without a word.
    void closeWithoutAnswer();

    bool isConnected() const;
    bool isFinished() const { return finished_; }
    int status() const { return status_; }
    qint64 elapsedMs() const { return timer_.elapsed(); }
    qint64 bodyBytesSent() const { return bodyBytesSent_; }

    // Runs `done` when the client goes away before the answer ends.
    void onClientGone(std::function<void()> done);

private:
    QByteArray headBytes(int status, const HeaderList& headers, std::optional<qint64> length, bool chunked,
                         bool close) const;
    void writeBodyPiece(const QByteArray& piece);
    void pumpFile();
    void finish(bool closeConnection);

    StandinHttpServer* server_;
    QPointer<QTcpSocket> socket_;
    QElapsedTimer timer_;
    int status_ = 0;
    bool finished_ = false;
    bool streaming_ = false;
    bool chunkedBody_ = false;
    bool closeAfter_ = false;
    qint64 bodyBytesSent_ = 0;
    std::unique_ptr<QFile> file_;
    QMetaObject::Connection pumpConnection_;
    QMetaObject::Connection goneConnection_;
};

using ExchangePtr = std::shared_ptr<HttpExchange>;

// gzip of `bytes` (RFC 1952).
QByteArray gzipCompress(const QByteArray& bytes);

// Reason phrase of a status.
QByteArray reasonPhrase(int status);

}  // namespace kestrovan::standin
