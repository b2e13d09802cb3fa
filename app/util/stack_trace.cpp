/*
 * Turns the calling thread's stack into text, and such text back into frames tied to the modules
 * loaded in this process. parseStackTrace gives a frame its imageBase through dladdr,
 * loadedImageAt finds the module with that base among those dl_iterate_phdr reports, and
 * elfDebugId rewrites its build id as a UUID. Parsing belongs in the process that took the trace,
 * since addresses are looked up in the current memory map.
 */
#include "app/util/stack_trace.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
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
    // Walking back from the last parenthesis finds its partner even with nested ones: "run(void
    // (*)(int))" reaches depth 0 only at the first "(", which leaves "run".
    for (int i = name.size() - 1; i >= 0; --i) {
        if (name[i] == QLatin1Char(')')) ++depth;
        else if (name[i] == QLatin1Char('(') && --depth == 0) return name.left(i);
    }
    return name;
}

QString demangledFunction(const QString& symbol) {
    if (symbol.isEmpty()) return {};
    int status = 0;
    // The result is allocated with malloc, hence the free below. A name that cannot be demangled,
    // such as that of a C function, is returned unchanged.
    char* demangled = abi::__cxa_demangle(symbol.toLatin1().constData(), nullptr, nullptr, &status);
    if (status != 0 || !demangled) return symbol;
    const QString name = QString::fromLatin1(demangled);
    std::free(demangled);
    return withoutParameterList(name);
}

LoadedImage describeLoadedImage(const struct dl_phdr_info* info) {
    LoadedImage image;
    image.path = QString::fromLocal8Bit(info->dlpi_name);
    // dladdr names a module by where its first segment is mapped.
    quint64 firstAddress = 0, end = 0;
    bool haveFirst = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD) {
            // Only the segment that maps the start of the file can give the base. Its address need
            // not be 0, so it is added to the load address later.
            if (!haveFirst && header.p_offset == 0) {
                firstAddress = header.p_vaddr;
                haveFirst = true;
            }
            end = std::max<quint64>(end, header.p_vaddr + header.p_memsz);
        }
        if (header.p_type != PT_NOTE) continue;
        // Notes are read from the mapped image in memory, not from the file on disk.
        const char* note = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
        const char* notesEnd = note + header.p_memsz;
        while (note + sizeof(ElfW(Nhdr)) <= notesEnd) {
            const auto* nhdr = reinterpret_cast<const ElfW(Nhdr)*>(note);
            const char* name = note + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to 4 bytes: a length of 5 takes 8, a length of 4
            // stays 4.
            const char* desc = name + ((nhdr->n_namesz + 3) & ~3u);
            // The name length of 4 includes the closing zero byte of "GNU".
            if (nhdr->n_type == NT_GNU_BUILD_ID && nhdr->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
                image.buildId = QByteArray(desc, int(nhdr->n_descsz));
            note = desc + ((nhdr->n_descsz + 3) & ~3u);
        }
    }
    image.base = haveFirst ? quintptr(info->dlpi_addr + firstAddress) : 0;
    image.size = end > firstAddress ? end - firstAddress : 0;
    return image;
}

// Returning 0 keeps dl_iterate_phdr going; any other value would end the walk. Modules without a
// base are left out, as no frame could be matched to them.
int collectLoadedImage(struct dl_phdr_info* info, size_t, void* data) {
    LoadedImage image = describeLoadedImage(info);
    if (image.base) static_cast<std::vector<LoadedImage>*>(data)->push_back(std::move(image));
    return 0;
}

}  // namespace

QString currentStackTrace() {
    void* frames[64];
    // A stack deeper than 64 frames loses its outermost ones.
    const int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    if (!symbols) return {};
    QStringList lines;
    // Frame 0 is this function itself.
    for (int i = 1; i < count; ++i) lines.append(QString::fromLocal8Bit(symbols[i]));
    // The array and its strings are one allocation, so a single free releases them, after the
    // texts have been copied.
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
        // "_ZN3Foo3barEv+0x1a" gives the part before the plus sign; "+0x1a" alone gives an empty
        // name.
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
    for (LoadedImage& image : loadedImages())
        if (image.base == base) return std::move(image);
    return std::nullopt;
}

std::vector<LoadedImage> loadedImages() {
    std::vector<LoadedImage> images;
    ::dl_iterate_phdr(collectLoadedImage, &images);
    return images;
}

QString elfDebugId(QByteArray buildId) {
    if (buildId.isEmpty()) return {};
    // A shorter id is filled with zero bytes and a longer one cut, so the swaps below stay in
    // range.
    buildId = buildId.leftJustified(16, '\0', true);
    // The swaps reverse the first 4 bytes, then two pairs: 00 01 02 03 04 05 06 07 becomes
    // 03020100-0504-0706.
    std::swap(buildId[0], buildId[3]);
    std::swap(buildId[1], buildId[2]);
    std::swap(buildId[4], buildId[5]);
    std::swap(buildId[6], buildId[7]);
    const QString hex = QString::fromLatin1(buildId.toHex());
    return hex.left(8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-') + hex.mid(16, 4) +
           QLatin1Char('-') + hex.mid(20, 12);
}

}  // namespace kestrovan
