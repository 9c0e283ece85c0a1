// Display breaks in lines too long to lay out: planned in the tool's bytes,
// marked with an indicator, kept through undo, and skipped by every exact
// read (mlebreaks.h says why).
#include "mlebreaks.h"
#include "mle.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cstring>

namespace {

using Sci = QsciScintillaBase;

constexpr int BreakIndicator = Sci::INDIC_CONTAINER;
constexpr int BreakMarker = 0;
constexpr int BreakMargin = 1;
constexpr int BreakMarginWidth = 10;
// The two "before" events still see the old text, so marks can be read before a deletion takes
// them; the container event replays recorded marks.
constexpr int WatchedChanges =
    Sci::SC_MOD_BEFOREINSERT | Sci::SC_MOD_BEFOREDELETE | Sci::SC_MOD_CONTAINER;

bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

}  // namespace

const QEvent::Type MleBreaks::SyncMarkersEvent =
    static_cast<QEvent::Type>(QEvent::registerEventType());

// Returns offsets into text before which a break belongs; column is how many bytes the line
// already holds. Were LineLimit 10, 25 plain bytes at column 4 would be cut at 6 and 16, and the
// last 9 bytes would stay on an open line.
std::vector<std::size_t> MlePlanBreaks(std::string_view text, std::size_t column)
{
    std::vector<std::size_t> breaks;
    const std::size_t n = text.size();
    const char *d = text.data();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t room = column < MleBreaks::LineLimit ? MleBreaks::LineLimit - column : 0;
        // One byte more than fits, so that a line end standing exactly at the limit is still seen.
        const std::size_t window = std::min(n - i, room + 1);
        // The line's end within reach, if any: an LF, or a CR before it.
        const void *lf = std::memchr(d + i, '\n', window);
        const std::size_t lfAt =
            lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - d) : i + window;
        const void *cr = std::memchr(d + i, '\r', lfAt - i);
        const std::size_t end =
            cr ? static_cast<std::size_t>(static_cast<const char *>(cr) - d) : lfAt;
        // Without a line end in reach, end equals i + window. A CR LF pair is taken in two rounds,
        // the LF then ending an empty line.
        if (end < i + window) {
            i = end + 1;
            column = 0;
            continue;
        }
        if (i + room >= n) {  // the line goes on in a later insert
            column += n - i;
            break;
        }
        // The line reaches the limit at i + room: the break goes before the
        // next character that starts there, or a line end makes it needless.
        std::size_t cut = i + room;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, which has at most three of them,
        // so a line may pass the limit by up to three bytes rather than split a character.
        while (cut < n && cut < i + room + 3 && (static_cast<unsigned char>(d[cut]) & 0xC0) == 0x80)
            ++cut;
        if (cut >= n) {
            column += n - i;
            break;
        }
        if (IsLineEnd(d[cut])) {
            i = cut + 1;
            column = 0;
            continue;
        }
        breaks.push_back(cut);
        i = cut;
        column = 0;
    }
    return breaks;
}

MleBreaks::MleBreaks(MleView *view) : view_(view)
{
    send(Sci::SCI_INDICSETSTYLE, BreakIndicator, Sci::INDIC_HIDDEN);
    send(Sci::SCI_MARKERDEFINE, BreakMarker, Sci::SC_MARK_SHORTARROW);
    send(Sci::SCI_MARKERSETFORE, BreakMarker, 0x808080);
    send(Sci::SCI_MARKERSETBACK, BreakMarker, 0xD0D0D0);
    send(Sci::SCI_SETMARGINTYPEN, BreakMargin, Sci::SC_MARGIN_SYMBOL);
    // The margin shows only the break marker: the mask is 1 << 0, which is 1.
    send(Sci::SCI_SETMARGINMASKN, BreakMargin, 1 << BreakMarker);
    QObject::connect(view_, &Sci::SCN_MODIFIED, view_,
                     [this](int position, int type, const char *, int length, int, int, int, int,
                            int token, int) { modified(position, type, length, token); });
}

long MleBreaks::send(unsigned int msg, unsigned long wParam, long lParam) const
{
    return view_->SendScintilla(msg, wParam, lParam);
}

// Everything remembered about positions, pending unmarking and open groups belongs to the document
// shown before, so it is dropped and the break state is read anew from the indicator.
void MleBreaks::documentShown()
{
    const long length = send(Sci::SCI_GETLENGTH);
    // A document without marks is one single run, so a mark on the first byte or a run that ends
    // inside the document shows that there are breaks.
    any_ = length > 0 &&
        (send(Sci::SCI_INDICATORVALUEAT, BreakIndicator, 0) != 0 ||
         (send(Sci::SCI_INDICATOREND, BreakIndicator, 0) > 0 &&
          send(Sci::SCI_INDICATOREND, BreakIndicator, 0) < length));
    stale_ = true;
    positions_.clear();
    unmarkLength_ = 0;
    groups_ = 0;
    // Without breaks no change events are asked for, so ordinary edits do not pass through
    // modified().
    send(Sci::SCI_SETMODEVENTMASK, any_ ? WatchedChanges : 0);
    send(Sci::SCI_SETMARGINWIDTHN, BreakMargin, any_ ? BreakMarginWidth : 0);
}

void MleBreaks::enable()
{
    if (any_)
        return;
    any_ = true;
    stale_ = true;
    send(Sci::SCI_SETMODEVENTMASK, WatchedChanges);
    send(Sci::SCI_SETMARGINWIDTHN, BreakMargin, BreakMarginWidth);
}

bool MleBreaks::isBreak(std::size_t doc) const
{
    return any_ && doc < static_cast<std::size_t>(send(Sci::SCI_GETLENGTH)) &&
        send(Sci::SCI_INDICATORVALUEAT, BreakIndicator, static_cast<long>(doc)) != 0;
}

void MleBreaks::fill(std::size_t doc)
{
    send(Sci::SCI_SETINDICATORCURRENT, BreakIndicator);
    send(Sci::SCI_SETINDICATORVALUE, 1);
    send(Sci::SCI_INDICATORFILLRANGE, doc, 1);
}

// Text that fits in the rest of the line, counted from the line's start to the insert, needs no
// scan.
std::vector<std::size_t> MleBreaks::plan(std::size_t at, std::string_view text) const
{
    const long line = send(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(at));
    const auto column = at - static_cast<std::size_t>(send(Sci::SCI_POSITIONFROMLINE, line));
    if (column + text.size() <= LineLimit)
        return {};
    return MlePlanBreaks(text, column);
}

// The cuts are offsets into text, ascending. Inserting 25 bytes at 100 with cuts 6 and 16 puts
// breaks at 106 and 117, the second moved on by the first, and returns 27, the bytes the document
// grew by.
std::size_t MleBreaks::insert(std::size_t at, std::string_view text,
                              const std::vector<std::size_t> &breaks)
{
    auto put = [this](std::size_t where, const char *piece, std::size_t count) {
        // The first piece is empty when the line was already full and the first cut is 0.
        if (count == 0)
            return;
        send(Sci::SCI_SETTARGETRANGE, where, static_cast<long>(where));
        view_->SendScintilla(Sci::SCI_REPLACETARGET, static_cast<uintptr_t>(count), piece);
    };
    const char *bytes = text.data();
    const std::size_t length = text.size();
    if (breaks.empty()) {
        put(at, bytes, length);
        applyPending();
        return length;
    }
    enable();
    // One undo step: Scintilla makes each targeted replace a step of its own.
    send(Sci::SCI_BEGINUNDOACTION);
    std::vector<std::size_t> marks;
    marks.reserve(breaks.size());
    std::size_t pos = at, taken = 0;
    for (std::size_t cut : breaks) {
        put(pos, bytes + taken, cut - taken);
        pos += cut - taken;
        put(pos, "\n", 1);
        marks.push_back(pos++);
        taken = cut;
    }
    put(pos, bytes + taken, length - taken);
    // Has to come before the fills: unmarking left over from the last piece could otherwise clear
    // new marks.
    applyPending();
    for (std::size_t mark : marks)
        fill(mark);
    stale_ = true;
    recordUndo(std::move(marks));
    send(Sci::SCI_ENDUNDOACTION);
    syncMarkers();
    return length + breaks.size();
}

void MleBreaks::markLoaded(const std::vector<std::size_t> &breaks)
{
    if (breaks.empty())
        return;
    enable();
    for (std::size_t mark : breaks)
        fill(mark);
    stale_ = true;
    syncMarkers();
}

// A container action recorded after an insert of breaks (its redo marks
// them again) or before a deletion of them (its undo does), in the same
// undo group as the text.
void MleBreaks::recordUndo(std::vector<std::size_t> positions)
{
    if (!send(Sci::SCI_GETUNDOCOLLECTION))
        return;
    records_.push_back(std::move(positions));
    // The token is the record's index plus one: the first record gets 1, and modified() reads
    // records_[0] for it.
    send(Sci::SCI_ADDUNDOACTION, records_.size());
}

// Runs inside Scintilla's change, before the text moves: nothing here
// changes text, and indicators only where the text already is as recorded.
void MleBreaks::modified(int position, int type, int length, int token)
{
    // The previous change is complete by now and this one has not moved the text yet, so the
    // remembered range still fits.
    applyPending();
    const auto pos = static_cast<std::size_t>(position);
    if (type & (Sci::SC_MOD_BEFOREINSERT | Sci::SC_MOD_BEFOREDELETE))
        stale_ = true;
    if ((type & Sci::SC_MOD_BEFOREINSERT) && pos > 0 && isBreak(pos - 1)) {
        // Scintilla lets text inserted right after a marked byte take the
        // mark when another marked byte (or the end) follows.
        unmarkAt_ = pos;
        unmarkLength_ = static_cast<std::size_t>(length);
        // A line break typed at the start of a continued line takes the
        // margin's mark down with the text, away from the line it belongs to.
        scheduleMarkers();
    }
    // Only the user's and the program's own deletions are recorded; those made by undo or redo
    // already have their records in the history.
    if ((type & Sci::SC_MOD_BEFOREDELETE) && (type & Sci::SC_PERFORMED_USER) && length > 0) {
        std::vector<std::size_t> going;
        // Goes from run to run of the indicator instead of byte by byte, and cuts the last run off
        // at the end of the deletion.
        for (long at = position; at < position + length;) {
            const long end = send(Sci::SCI_INDICATOREND, BreakIndicator, at);
            if (send(Sci::SCI_INDICATORVALUEAT, BreakIndicator, at))
                for (long mark = at; mark < std::min<long>(end, position + length); ++mark)
                    going.push_back(static_cast<std::size_t>(mark));
            if (end <= at)
                break;
            at = end;
        }
        if (!going.empty() && send(Sci::SCI_GETUNDOCOLLECTION)) {
            // The deletion itself is still to come, so the group stays open to take it in with the
            // record; closeGroups() ends it.
            send(Sci::SCI_BEGINUNDOACTION);
            ++groups_;
            recordUndo(std::move(going));
        }
        if (!going.empty())
            scheduleMarkers();
    }
    if ((type & Sci::SC_MOD_CONTAINER) && token > 0 &&
        static_cast<std::size_t>(token) <= records_.size()) {
        const long docLength = send(Sci::SCI_GETLENGTH);
        // Undo and redo both come here. Filling a byte that is already marked changes nothing, and
        // a place that does not hold an LF is passed over.
        for (std::size_t mark : records_[static_cast<std::size_t>(token) - 1])
            if (static_cast<long>(mark) < docLength && send(Sci::SCI_GETCHARAT, mark) == '\n')
                fill(mark);
        stale_ = true;
        scheduleMarkers();
    }
}

// Clears the mark that inserted text may have picked up from a break before it, clipped to the
// document's end.
void MleBreaks::applyPending()
{
    if (unmarkLength_ == 0)
        return;
    const std::size_t at = unmarkAt_, length = unmarkLength_;
    unmarkLength_ = 0;
    const auto docLength = static_cast<std::size_t>(send(Sci::SCI_GETLENGTH));
    if (at >= docLength)
        return;
    send(Sci::SCI_SETINDICATORCURRENT, BreakIndicator);
    send(Sci::SCI_INDICATORCLEARRANGE, at, static_cast<long>(std::min(length, docLength - at)));
    stale_ = true;
}

void MleBreaks::closeGroups()
{
    applyPending();
    // Scintilla nests undo groups, so each one opened in modified() needs its own end.
    for (; groups_ > 0; --groups_)
        send(Sci::SCI_ENDUNDOACTION);
}

// Tokens in the undo history index records_, so the records may go only together with that
// history; otherwise an old token could find a newer record.
void MleBreaks::forgetHistory()
{
    closeGroups();
    records_.clear();
}

// Several changes before the event is handled share one rebuild; syncMarkers() lowers the flag
// again.
void MleBreaks::scheduleMarkers()
{
    if (markersPosted_)
        return;
    markersPosted_ = true;
    QCoreApplication::postEvent(view_, new QEvent(SyncMarkersEvent));
}

// The arrow goes on the line after the break: a break at 106 marks the line that starts at 107.
void MleBreaks::syncMarkers()
{
    markersPosted_ = false;
    applyPending();
    send(Sci::SCI_MARKERDELETEALL, BreakMarker);
    if (!any_)
        return;
    const auto docLength = static_cast<std::size_t>(send(Sci::SCI_GETLENGTH));
    for (std::size_t mark : positions())
        if (mark + 1 <= docLength)
            send(Sci::SCI_MARKERADD, send(Sci::SCI_LINEFROMPOSITION, mark + 1), BreakMarker);
}

// Returns the breaks' document positions in ascending order, as the binary searches need.
// applyPending runs first because it may make the cache stale.
const std::vector<std::size_t> &MleBreaks::positions()
{
    applyPending();
    if (!stale_)
        return positions_;
    positions_.clear();
    const long length = send(Sci::SCI_GETLENGTH);
    for (long at = 0; any_ && at < length;) {
        const long end = send(Sci::SCI_INDICATOREND, BreakIndicator, at);
        if (send(Sci::SCI_INDICATORVALUEAT, BreakIndicator, at))
            for (long mark = at; mark < std::min(end, length); ++mark)
                positions_.push_back(static_cast<std::size_t>(mark));
        if (end <= at)
            break;
        at = end;
    }
    stale_ = false;
    return positions_;
}

std::size_t MleBreaks::exactLength()
{
    return static_cast<std::size_t>(send(Sci::SCI_GETLENGTH)) - (any_ ? positions().size() : 0);
}

// Subtracts the breaks before doc. With breaks at 10 and 21, 15 becomes 14 and 21 becomes 20.
std::size_t MleBreaks::toExact(std::size_t doc)
{
    if (!any_)
        return doc;
    const std::vector<std::size_t> &marks = positions();
    return doc -
        static_cast<std::size_t>(std::lower_bound(marks.begin(), marks.end(), doc) - marks.begin());
}

// Exact byte e lies after break i when the break's own exact place
// (marks[i] - i) is at most e; that count is non-decreasing in i.
std::size_t MleBreaks::toDoc(std::size_t exact)
{
    // With breaks at 10 and 21, whose exact places are 10 and 20, exact 9 stays 9, 10 becomes 11
    // and 20 becomes 22, so the result lies behind a break, not on it.
    if (!any_)
        return exact;
    const std::vector<std::size_t> &marks = positions();
    std::size_t low = 0, high = marks.size();
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (marks[mid] - mid <= exact)
            low = mid + 1;
        else
            high = mid;
    }
    return exact + low;
}

std::size_t MleBreaks::toDocEnd(std::size_t exact)
{
    return exact == 0 ? 0 : toDoc(exact - 1) + 1;
}

// Copies the stretches between breaks and returns the bytes written, fewer than n when the
// document ends first.
std::size_t MleBreaks::readExact(std::size_t exact, char *out, std::size_t n)
{
    const std::string_view doc = view_->bytes();
    std::size_t at = std::min(toDoc(exact), doc.size());
    if (!any_) {
        const std::size_t count = std::min(n, doc.size() - at);
        std::memcpy(out, doc.data() + at, count);
        return count;
    }
    const std::vector<std::size_t> &marks = positions();
    auto next = std::lower_bound(marks.begin(), marks.end(), at);
    std::size_t copied = 0;
    while (copied < n && at < doc.size()) {
        const std::size_t end = next == marks.end() ? doc.size() : *next;
        const std::size_t count = std::min(n - copied, end - at);
        std::memcpy(out + copied, doc.data() + at, count);
        copied += count;
        at += count;
        if (next != marks.end() && at == *next) {
            ++at;
            ++next;
        }
    }
    return copied;
}

// Takes document positions, and the result leaves out the breaks between them; an empty or
// reversed range gives an empty array.
QByteArray MleBreaks::exactRange(std::size_t docFirst, std::size_t docLast)
{
    const std::string_view doc = view_->bytes();
    docLast = std::min(docLast, doc.size());
    if (docFirst >= docLast)
        return {};
    if (!any_)
        return QByteArray(doc.data() + docFirst, static_cast<qsizetype>(docLast - docFirst));
    const std::size_t first = toExact(docFirst), last = toExact(docLast);
    QByteArray bytes(static_cast<qsizetype>(last - first), Qt::Uninitialized);
    bytes.resize(static_cast<qsizetype>(readExact(first, bytes.data(), last - first)));
    return bytes;
}
