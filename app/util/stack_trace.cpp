#include "app/util/stack_trace.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>

namespace kestrovan {
namespace {

// "kestrovan::Foo::bar(int) const" → "kestrovan::Foo::bar"; names inside the parentheses of
// "(anonymous namespace)" stay.
QString withoutParameterList(QString name) {
    for (const char* suffix : {" const", " volatile", " &&", " &"})
        while (name.endsWith(QLatin1String(suffix))) name.chop(int(std::strlen(suffix)));
    if (!name.endsWith(QLatin1Char(')'))) return name;
    int depth = 0;
    for (int i = name.size() - 1; i >= 0; --i) {
        if (name[i] == QLatin1Char(')')) ++depth;
        else if (name[i] == QLatin1Char('(') && --depth == 0) return name.left(i);
    }
    return name;
}

QString demangledFunction(const QString& symbol) {
    if (symbol.isEmpty()) return {};
    int status = 0;
    char* demangled = abi::__cxa_demangle(symbol.toLatin1().constData(), nullptr, nullptr, &status);
    if (status != 0 || !demangled) return symbol;
    const QString name = QString::fromLatin1(demangled);
    std::free(demangled);
    return withoutParameterList(name);
}

struct ImageSearch {
    quintptr base = 0;
    std::optional<LoadedImage> found;
};

int findLoadedImage(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<ImageSearch*>(data);
    // dladdr names a module by where its first segment is mapped.
    bool matches = false;
    for (int i = 0; i < info->dlpi_phnum && !matches; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_offset == 0)
            matches = quintptr(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr) == search->base;
    if (!matches) return 0;
    LoadedImage image;
    image.path = QString::fromLocal8Bit(info->dlpi_name);
    image.base = search->base;
    quint64 end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD) end = std::max<quint64>(end, header.p_vaddr + header.p_memsz);
        if (header.p_type != PT_NOTE) continue;
        const char* note = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
        const char* notesEnd = note + header.p_memsz;
        while (note + sizeof(ElfW(Nhdr)) <= notesEnd) {
            const auto* nhdr = reinterpret_cast<const ElfW(Nhdr)*>(note);
            const char* name = note + sizeof(ElfW(Nhdr));
            const char* desc = name + ((nhdr->n_namesz + 3) & ~3u);
            if (nhdr->n_type == NT_GNU_BUILD_ID && nhdr->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
                image.buildId = QByteArray(desc, int(nhdr->n_descsz));
            note = desc + ((nhdr->n_descsz + 3) & ~3u);
        }
    }
    image.size = end;
    search->found = image;
    return 1;
}

}  // namespace

QString currentStackTrace() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    if (!symbols) return {};
    QStringList lines;
    // Frame 0 is this function itself.
    for (int i = 1; i < count; ++i) lines.append(QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

std::vector<StackFrame> parseStackTrace(const QString& text) {
    // "<module>(<symbol>+0x<offset>) [0x<address>]", symbol and offset optional.
    static const QRegularExpression line(QStringLiteral("^(.*)\\(([^()]*)\\) \\[0x([0-9a-fA-F]+)\\]$"));
    std::vector<StackFrame> frames;
    for (const QString& entry : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(entry.trimmed());
        if (!match.hasMatch()) continue;
        StackFrame frame;
        frame.modulePath = match.captured(1);
        frame.function = demangledFunction(match.captured(2).section(QLatin1Char('+'), 0, 0));
        frame.address = quintptr(match.captured(3).toULongLong(nullptr, 16));
        Dl_info info {};
        if (frame.address && ::dladdr(reinterpret_cast<void*>(frame.address), &info) && info.dli_fbase)
            frame.imageBase = quintptr(info.dli_fbase);
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::optional<LoadedImage> loadedImageAt(quintptr base) {
    ImageSearch search;
    search.base = base;
    ::dl_iterate_phdr(findLoadedImage, &search);
    return search.found;
}

}  // namespace kestrovan
