/*
 * Turns station rows and counts into finished lines of text, without printing or keeping any state
 * between calls. Widths are counted in characters rather than bytes, so the small helpers measure,
 * cut and pad UTF-8 text without splitting a character. Each table cell is first shortened in the
 * middle, then padded to its column, and the joined line is finally cut at the right edge.
 */
#include "cli/StationTable.h"

#include <algorithm>

namespace tavric::cli {

namespace {

constexpr std::size_t kDeviceColumnMax = 32;
constexpr std::size_t kStepColumn = 12;

// UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts each character once, at
// its lead byte.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Columns of UTF-8 text (one per character; the table holds no wide characters).
std::size_t Columns(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += IsContinuation(static_cast<unsigned char>(c)) ? 0 : 1;
    return n;
}

// The first `columns` characters.
std::string Head(const std::string& text, std::size_t columns) {
    std::size_t seen = 0, i = 0;
    for (; i < text.size(); ++i) {
        if (!IsContinuation(static_cast<unsigned char>(text[i]))) {
            // Stops at the lead byte of the next character, so the last kept character retains all
            // its bytes.
            if (seen == columns) break;
            ++seen;
        }
    }
    return text.substr(0, i);
}

// The last `columns` characters.
std::string Tail(const std::string& text, std::size_t columns) {
    std::size_t seen = 0, i = text.size();
    while (i > 0 && seen < columns) {
        --i;
        // Going backwards, a character counts only once its lead byte is reached, so the cut never
        // starts inside one.
        if (!IsContinuation(static_cast<unsigned char>(text[i]))) ++seen;
    }
    return text.substr(i);
}

std::string Pad(const std::string& text, std::size_t columns) {
    const std::size_t have = Columns(text);
    return have >= columns ? text : text + std::string(columns - have, ' ');
}

std::string Fit(const std::string& line, std::size_t width) {
    // Width 0 means no limit here, whereas FitMiddle returns an empty string for it.
    if (width == 0 || Columns(line) <= width) return line;
    return Head(line, width);
}

}  // namespace

std::string FitMiddle(const std::string& text, std::size_t width) {
    if (Columns(text) <= width) return text;
    if (width <= 3) return Head(text, width);
    const std::size_t keep = width - 3;
    // One third goes to the front, the rest to the end: width 12 keeps 3 characters, the dots and
    // the last 6.
    const std::size_t front = keep / 3;
    return Head(text, front) + "..." + Tail(text, keep - front);
}

std::vector<std::string> StationTableLines(const std::vector<StationRow>& rows, std::size_t width,
                                           std::size_t maxLines) {
    std::size_t deviceColumn = Columns("DEVICE");
    for (const StationRow& r : rows)
        deviceColumn = std::max(deviceColumn, std::min(Columns(r.device), kDeviceColumnMax));
    // On a narrow terminal the device column gives way first, down to 12 columns.
    const std::size_t rest = 2 + kStepColumn + 2 + 4 + 2 + 12;
    // The other columns and gaps need 34. At width 60 a 32-column device name shrinks to 26; at 40
    // it stops at 12 and Fit cuts the right end. The comparison with rest keeps the unsigned
    // subtraction from wrapping.
    if (width > 0 && deviceColumn + rest > width)
        deviceColumn = std::max<std::size_t>(12, width > rest ? width - rest : 0);

    std::vector<std::string> lines;
    lines.push_back(
        Fit(Pad("DEVICE", deviceColumn) + "  " + Pad("STEP", kStepColumn) + "  " + "   %" + "  RESULT", width));
    std::size_t first = 0;
    if (maxLines > 1 && rows.size() > maxLines - 1) {
        // Room for the header, the note and the last rows.
        const std::size_t shown = maxLines >= 3 ? maxLines - 2 : 0;
        first = rows.size() - shown;
        lines.push_back(Fit("(" + std::to_string(first) + " more above)", width));
    }
    for (std::size_t i = first; i < rows.size(); ++i) {
        const StationRow& r = rows[i];
        std::string percent = r.percent >= 0 ? std::to_string(r.percent) + "%" : "";
        percent = std::string(percent.size() < 4 ? 4 - percent.size() : 0, ' ') + percent;
        std::string result = r.result;
        if (r.updates > 1) result += " (update " + std::to_string(r.updates) + ")";
        lines.push_back(Fit(Pad(FitMiddle(r.device, deviceColumn), deviceColumn) + "  " +
                                Pad(FitMiddle(r.step, kStepColumn), kStepColumn) + "  " + percent + "  " + result,
                            width));
    }
    return lines;
}

std::vector<std::string> StationSummaryLines(const StationCounts& counts, const std::vector<StationFailure>& failures) {
    std::vector<std::string> lines;
    std::string head = "Station: " + std::to_string(counts.succeeded) + " updated, " + std::to_string(counts.failed) +
                       " failed, " + std::to_string(counts.interrupted) + " interrupted, on " +
                       std::to_string(counts.devices) + (counts.devices == 1 ? " device" : " devices");
    // An interrupt takes precedence when both flags are set.
    if (counts.stoppedByInterrupt) head += " (stopped by an interrupt)";
    else if (counts.stoppedByCount) head += " (the count was reached)";
    lines.push_back(head);
    for (const StationFailure& f : failures) {
        std::string line = "  " + f.device + ": " + f.message;
        if (!f.cause.empty()) line += " [" + f.cause + "]";
        if (!f.flash.empty()) line += "; " + f.flash;
        if (f.repaired) line += " (repaired by a later update)";
        lines.push_back(line);
    }
    return lines;
}

}  // namespace tavric::cli
