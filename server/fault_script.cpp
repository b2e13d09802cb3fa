/*
 * Answers chosen requests from a JSON script in the data folder, in place of the server's normal
 * handling or wrapped around it. Each request first reloads the script if its file changed, then
 * tries the rules in file order; the first that fits takes the exchange and answers at once or
 * after a delay. The rules carry live state: a limited rule counts down as it is used, and a
 * reload starts the counts afresh.
 */
#include "server/fault_script.h"

#include "server/standin_http_server.h"

#include <QDebug>
#include <QFileInfo>
#include <QTimer>

namespace kestrovan::standin {

FaultScript::FaultScript(const DataFolder& folder) : folder_(folder) {}

std::vector<FaultScript::Rule> FaultScript::parse(const Json& document) {
    // Both an object with "rules" and a bare list are accepted. Any error below throws, and the
    // caller then drops the whole list, not just the faulty rule.
    const Json& list = document.is_object() && document.contains("rules") ? document["rules"] : document;
    if (!list.is_array()) throw std::runtime_error("no rules list");
    std::vector<Rule> rules;
    int index = 0;
    for (const Json& item : list) {
        ++index;
        if (!item.is_object()) throw std::runtime_error("a rule is not an object");
        Rule rule;
        // Unnamed rules are numbered from 1 by position, so the second one becomes "rule 2".
        rule.name = QString::fromStdString(item.value("name", "rule " + std::to_string(index)));
        rule.method = QByteArray::fromStdString(item.value("method", std::string())).toUpper();
        // "pathPrefix" wins when both are given; with neither, at("path") throws.
        if (item.contains("pathPrefix")) {
            rule.path = QString::fromStdString(item.at("pathPrefix").get<std::string>());
            rule.prefix = true;
        } else {
            rule.path = QString::fromStdString(item.at("path").get<std::string>());
        }
        // Without this key any query matches, while an empty string matches only a request with an
        // empty query.
        if (item.contains("query")) rule.query = QByteArray::fromStdString(item.at("query").get<std::string>());
        rule.remaining = item.value("times", -1);
        rule.status = item.value("status", 200);
        // Names are lowered because answer() looks for "content-type" in that form. A value that
        // is not a string is sent as its JSON text, so 120 becomes "120".
        if (item.contains("headers"))
            for (const auto& [name, value] : item.at("headers").items())
                rule.headers.append({QByteArray::fromStdString(name).toLower(),
                                     QByteArray::fromStdString(value.is_string() ? value.get<std::string>() : value.dump())});
        if (item.contains("bodyBase64"))
            rule.body = QByteArray::fromBase64(QByteArray::fromStdString(item.at("bodyBase64").get<std::string>()));
        else if (item.contains("body"))
            rule.body = QByteArray::fromStdString(item.at("body").is_string() ? item.at("body").get<std::string>()
                                                                            : item.at("body").dump());
        rule.delayMs = item.value("delayMs", 0);
        if (item.contains("chunks"))
            for (const Json& chunk : item.at("chunks")) {
                if (chunk.is_string()) rule.chunks.push_back({QByteArray::fromStdString(chunk.get<std::string>()), 0});
                else
                    rule.chunks.push_back(
                        {QByteArray::fromStdString(chunk.at("data").get<std::string>()), chunk.value("delayMs", 0)});
            }
        rule.chunked = item.value("chunked", false);
        if (item.contains("cutAfterBytes")) rule.cutAfterBytes = item.at("cutAfterBytes").get<qint64>();
        rule.gzip = item.value("gzip", false);
        rule.noAnswer = item.value("noAnswer", false);
        rule.closeWithoutAnswer = item.value("closeWithoutAnswer", false);
        rule.passThrough = item.value("passThrough", false);
        rules.push_back(std::move(rule));
    }
    return rules;
}

void FaultScript::reloadIfChanged() {
    const QFileInfo info(folder_.filePath(QStringLiteral("faults.json")));
    const bool present = info.exists();
    if (present == present_ && (!present || (info.lastModified() == modified_ && info.size() == size_))) return;
    // Recorded before the file is read, so a broken script is logged once and not parsed again on
    // each request until it changes.
    present_ = present;
    modified_ = present ? info.lastModified() : QDateTime();
    size_ = present ? info.size() : -1;
    rules_.clear();
    if (!present) return;
    try {
        const std::optional<Json> document = folder_.readJson(QStringLiteral("faults.json"));
        if (document) rules_ = parse(*document);
    } catch (const std::exception& error) {
        qWarning().noquote() << "faults.json is ignored:" << error.what();
        rules_.clear();
    }
}

bool FaultScript::apply(const ExchangePtr& exchange, StandinHttpServer* server) {
    reloadIfChanged();
    for (Rule& rule : rules_) {
        // A used-up rule is passed over, so a later one can take its place: with "times" 2, the
        // third request falls through. The default of -1 never reaches 0.
        if (rule.remaining == 0) continue;
        if (!rule.method.isEmpty() && rule.method != exchange->method) continue;
        if (rule.prefix ? !exchange->path.startsWith(rule.path) : exchange->path != rule.path) continue;
        if (rule.query && *rule.query != exchange->rawQuery) continue;
        // Counted at the match and not at the answer, so requests arriving during a delay cannot
        // share the last use.
        if (rule.remaining > 0) --rule.remaining;
        // A copy, because a reload during the delay clears rules_ and would leave a reference
        // dangling.
        const Rule chosen = rule;
        exchange->faultName = chosen.name;
        if (chosen.delayMs > 0)
            QTimer::singleShot(chosen.delayMs, server, [this, exchange, chosen, server] { answer(exchange, chosen, server); });
        else answer(exchange, chosen, server);
        return true;
    }
    return false;
}

void FaultScript::answer(const ExchangePtr& exchange, const Rule& rule, StandinHttpServer* server) {
    // The modes are tried in a fixed order: close, hold, pass through, chunks, plain answer. The
    // first one set decides, and the fields of later ones are ignored.
    if (rule.closeWithoutAnswer) {
        exchange->closeWithoutAnswer();
        return;
    }
    if (rule.noAnswer) {
        // Held until the client gives up, or five minutes.
        exchange->onClientGone([exchange] { exchange->closeWithoutAnswer(); });
        QTimer::singleShot(5 * 60 * 1000, server, [exchange] { exchange->closeWithoutAnswer(); });
        return;
    }
    // Set ahead of the pass-through so that these settings are on the exchange for the server's
    // own answer too.
    exchange->forceChunked = rule.chunked;
    exchange->cutAfterBytes = rule.cutAfterBytes;
    exchange->gzipBody = rule.gzip;
    if (rule.passThrough) {
        // The rule adds only its headers here; its status and body are not used.
        exchange->extraHeaders = rule.headers;
        server->dispatch(exchange);
        return;
    }
    if (!rule.chunks.empty()) {
        exchange->beginStream(rule.status, rule.headers);
        // Each piece goes out its own delay after the one before it; the stream then ends.
        int at = 0;
        for (const Chunk& chunk : rule.chunks) {
            // Delays add up because all timers start now: 100, 50 and 200 fire at 100, 150 and 350
            // ms, and the end is set for 350.
            at += chunk.delayMs;
            QTimer::singleShot(at, server, [exchange, data = chunk.data] { exchange->writeStream(data); });
        }
        QTimer::singleShot(at, server, [exchange] { exchange->endStream(); });
        return;
    }
    QByteArray contentType;
    HeaderList headers;
    for (const auto& pair : rule.headers) {
        // send() takes the content type as its own argument, so it is left out of the other
        // headers. If it is given twice, the last one counts.
        if (pair.first == "content-type") contentType = pair.second;
        else headers.append(pair);
    }
    exchange->send(rule.status, contentType, rule.body, headers);
}

}  // namespace kestrovan::standin
