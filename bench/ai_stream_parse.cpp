// How fast the brief reply stream is split into events: 100,000 delta lines fed in the pieces a
// network reply hands over.
#include "app/ai/ai_audio_service.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdio>

using namespace kestrovan;

// Each of five rounds gives a new parser the same bytes and yields one rate, and the median is
// printed. A last round that emits any other number of deltas than there were lines ends the run
// with 1.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int lines = 100000;
    QByteArray stream;
    for (int i = 0; i < lines; ++i) {
        stream += "data: {\"type\":\"delta\",\"text\":\"word ";
        stream += QByteArray::number(i);
        stream += " \"}\n\n";
    }
    stream += "data: {\"type\":\"done\"}\n\n";
    // Lines vary in length, so pieces cut through them: the first 16,384 bytes end 25 bytes into
    // the line numbered 383, and the parser must join the halves across two feeds.
    constexpr qsizetype piece = 16 * 1024;
    std::vector<double> rates;
    qsizetype emitted = 0;
    for (int round = 0; round < 5; ++round) {
        AiBriefStreamParser parser;
        qsizetype count = 0;
        const auto onEvent = [&count](const AiBriefStreamEvent& event) {
            // A delta with empty text adds 0, so lost text fails the check below.
            if (event.kind == AiBriefStreamEvent::Kind::delta) count += event.text.size() > 0;
            return true;
        };
        const double ns = bench::timeNs([&] {
            // mid() shortens the last piece to what is left; its copying is part of the measured
            // time.
            for (qsizetype at = 0; at < stream.size(); at += piece)
                if (!parser.feed(stream.mid(at, piece), onEvent)) break;
            parser.finish(onEvent);
        });
        emitted = count;
        rates.push_back(double(stream.size()) / (1024.0 * 1024.0) / (ns / 1e9));
    }
    if (emitted != lines) {
        std::fprintf(stderr, "expected %d pieces, got %lld\n", lines, static_cast<long long>(emitted));
        return 1;
    }
    std::printf("%d delta lines, %.1f MB of stream, %lld pieces each round\n", lines, stream.size() / 1048576.0,
                static_cast<long long>(emitted));
    bench::printFigure("ai_stream_parse", bench::median(rates), "MB/s");
    return 0;
}
