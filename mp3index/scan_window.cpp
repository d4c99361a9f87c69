// The scan's window on its input: the reader's own bytes where a whole frame fits in them, a few
// copied bytes across each block boundary.
#include "mp3index/scan_window.h"

#include <cstring>

#include "fileio/file_reader.h"

ScanWindow::ScanWindow(FileReader *reader) : reader_(reader), viewable_(reader->CanView()) {}

void ScanWindow::Consume(int32_t n) {
    if (n > available_) n = available_;
    if (n <= 0) return;
    // The scan touches one header word per frame, in memory that is not in the processor's cache
    // (the device wrote the reader's blocks behind it; a copy out of the page cache has left it
    // by the time the scan gets there): each would wait for memory on its own. One fetch per
    // frame, of where the frame kPrefetchFrames ahead begins if frames keep this one's length,
    // keeps those waits running side by side. (Fetching every line ahead instead kept the memory
    // busy with lines the scan never reads: measured slower.)
    const int64_t ahead = (int64_t)(kPrefetchFrames + 1) * n;
    if (ahead < available_) __builtin_prefetch(data_ + ahead);
    data_ += n;
    available_ -= n;
}

void ScanWindow::Restart(int64_t offset) {
    data_ = nullptr;
    available_ = 0;
    stitched_ = false;
    viewStart_ = nullptr;
    ahead_ = 0;
    allTaken_ = false;
    endOfInput_ = false;
    inputEnd_ = offset;
}

int32_t ScanWindow::Take(const uint8_t **bytes) {
    const int32_t n = reader_->View(bytes);
    if (n <= 0) {
        allTaken_ = true;
        return 0;
    }
    inputEnd_ = reader_->position + n;
    return n;
}

void ScanWindow::Pass(int32_t n) {
    if (n > 0) reader_->Skip(n);
}

void ScanWindow::Refill() {
    if (allTaken_) {
        // Everything was in hand at the last refill; this one finds nothing more.
        endOfInput_ = true;
        return;
    }
    if (viewable_ && (!stitched_ || available_ <= ahead_)) {
        // The candidate lies in the reader's last view (or there is none yet): move the reader
        // up to it and look at what follows.
        Pass(stitched_ ? ahead_ - available_ : (int32_t)(data_ - viewStart_));
        stitched_ = false;
        ahead_ = 0;
        const uint8_t *bytes = nullptr;
        const int32_t n = Take(&bytes);
        if (n >= kGuaranteed) {
            data_ = bytes;
            viewStart_ = bytes;
            available_ = n;
            return;
        }
        // Too near the end of this view for a whole frame: its rest is copied, and the bytes
        // of the next view are appended behind it.
        if (n > 0) std::memcpy(own_, bytes, (size_t)n);
        Pass(n);
        available_ = n;
    } else if (available_ > 0) {
        std::memmove(own_, data_, (size_t)available_);
    }
    data_ = own_;
    viewStart_ = nullptr;
    stitched_ = true;
    Stitch();
}

void ScanWindow::Stitch() {
    const int32_t capacity = (int32_t)sizeof own_;
    while (available_ < capacity && !allTaken_) {
        const int32_t room = capacity - available_;
        if (!viewable_) {
            const int32_t got = reader_->Read(own_ + available_, room);
            if (got <= 0) {
                allTaken_ = true;
                break;
            }
            available_ += got;
            inputEnd_ = reader_->position;
            continue;
        }
        const uint8_t *bytes = nullptr;
        const int32_t n = Take(&bytes);
        if (n == 0) break;
        // The first ahead_ bytes of this view are in hand already.
        int32_t take = n - ahead_;
        if (take > room) take = room;
        if (take > 0) {
            std::memcpy(own_ + available_, bytes + ahead_, (size_t)take);
            available_ += take;
            ahead_ += take;
        }
        if (ahead_ < n) break;  // the window is full; the rest of the view stays where it is
        Pass(n);
        ahead_ = 0;
    }
}
