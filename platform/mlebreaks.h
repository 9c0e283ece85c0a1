// Inside the multi-line entry field: display breaks in lines too long to lay
// out (mlebreaks.cpp). Private to the layer.
#pragma once
#include <QByteArray>
#include <QEvent>

#include <cstddef>
#include <string_view>
#include <vector>

class MleView;

// Scintilla lays out a whole line whenever it is changed or the caret moves
// on it: a line of 8 MiB took seconds a key, and no setting limits that. A
// line longer than LineLimit bytes is therefore shown cut into pieces: a
// break byte (an LF) goes in at a character boundary, never beside a CR or
// an LF, and is marked with an indicator that moves with the text. The
// marked bytes are the view's own: every length, position, export, copy and
// search the program sees skips them, so it deals in the tool's bytes alone.
// A document without breaks never takes the paths here.
//
// Scintilla's undo history keeps text, not indicators. Where breaks go in
// or out, a container action is recorded beside the text; undoing or
// redoing it marks the bytes again. A deletion of breaks is caught as it
// starts (whoever deletes: a key, the mouse, a drop) and gets its container
// action in an undo group of its own, closed when the event or message
// that deleted is over (closeGroups).
class MleBreaks {
public:
    // Laying out a page of lines this long for the first time takes about
    // 20 ms here (4 KiB lines took 80 ms); an 8 MiB line becomes 8192.
    static constexpr std::size_t LineLimit = 1024;

    explicit MleBreaks(MleView *view);

    // A document was shown: whether it holds breaks decides which paths run.
    void documentShown();
    bool any() const { return any_; }

    // Where text inserted at a document position needs breaks (offsets in
    // text); none for text that keeps every line within the limit.
    std::vector<std::size_t> plan(std::size_t at, std::string_view text) const;
    // Inserts text at a document position with the planned breaks, as an
    // undo step of its own, without moving the cursor.
    // Returns the document bytes that went in.
    std::size_t insert(std::size_t at, std::string_view text, const std::vector<std::size_t> &plan);
    // Marks the breaks a load put in a document that has no history yet.
    void markLoaded(const std::vector<std::size_t> &breaks);

    // Positions in the tool's bytes ("exact") and in the document. toDoc
    // gives the place before an exact byte, toDocEnd the place after the
    // byte before it: a range's start and end.
    std::size_t exactLength();
    std::size_t toExact(std::size_t doc);
    std::size_t toDoc(std::size_t exact);
    std::size_t toDocEnd(std::size_t exact);
    bool isBreak(std::size_t doc) const;
    // Copies up to n exact bytes from an exact position; returns how many.
    std::size_t readExact(std::size_t exact, char *out, std::size_t n);
    // The exact bytes of a document range.
    QByteArray exactRange(std::size_t docFirst, std::size_t docLast);

    // Ends the undo groups opened for deletions of breaks, and marks what an
    // insert left to mark or unmark.
    void closeGroups();
    // The undo history is gone: the container actions' records may go.
    void forgetHistory();
    // Puts the margin marks in line with the breaks; posted to the view as
    // SyncMarkersEvent after edits.
    void syncMarkers();
    static const QEvent::Type SyncMarkersEvent;

private:
    void enable();
    void modified(int position, int type, int length, int token);
    void applyPending();
    void fill(std::size_t doc);
    void recordUndo(std::vector<std::size_t> positions);
    void scheduleMarkers();
    const std::vector<std::size_t> &positions();
    long send(unsigned int msg, unsigned long wParam = 0, long lParam = 0) const;

    MleView *view_;
    bool any_ = false;
    bool stale_ = true;  // positions_ must be read again from the indicator
    std::vector<std::size_t> positions_;  // document positions of the breaks
    std::vector<std::vector<std::size_t>> records_;  // container action n+1's breaks
    int groups_ = 0;  // undo groups open for deletions
    // An insert right after a break may inherit its mark: the range to
    // unmark once the insert is done.
    std::size_t unmarkAt_ = 0, unmarkLength_ = 0;
    bool markersPosted_ = false;
};

// Where breaks go in text inserted after `column` bytes of a line: the
// offsets in text that a break byte goes before.
std::vector<std::size_t> MlePlanBreaks(std::string_view text, std::size_t column);
