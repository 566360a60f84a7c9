/*
 * Turns download reports and a one-second tick into the values of a progress line. Reports store
 * the byte counts and file numbers, while the tick samples the bytes done against a stopwatch and
 * derives the rate text. A file check pauses that stopwatch until the next file or a changed byte
 * count. start() sets up the ticker, and finish() or stop() ends it.
 */
#include "controller/progresspart.h"

#include "controller/setfield.h"
#include "l10n/ratetexts.h"

#include <QPointer>

namespace quenholt {

// Members initialise in declaration order: m_texts and m_estimate must stay declared before
// m_rateText, and m_time before m_clock.
ProgressPart::ProgressPart(std::shared_ptr<TimeSource> time, const AppLocalizations& texts, Redraw redraw,
                           QObject* parent)
    : QObject(parent)
    , m_time(std::move(time))
    , m_redraw(std::move(redraw))
    , m_texts(texts)
    , m_rateText(describeRate(m_texts, m_estimate.bytesPerSecond, m_estimate.timeLeft))
    , m_clock(m_time->stopwatch())
{
}

QString ProgressPart::rateText() const
{
    return m_rateText;
}

void ProgressPart::setShownDone(std::int64_t value)
{
    if (setField(m_shownDone, value))
        emit shownDoneChanged();
}

void ProgressPart::setTotal(std::int64_t value)
{
    if (setField(m_total, value))
        emit totalChanged();
}

void ProgressPart::setDone(std::int64_t value)
{
    if (setField(m_done, value))
        emit doneChanged();
}

void ProgressPart::setFiles(std::int64_t index, std::int64_t count)
{
    // Stored on its own first: joining both calls with || would skip the count whenever the index
    // moved.
    const bool indexMoved = setField(m_fileIndex, index);
    if (setField(m_fileCount, count) || indexMoved)
        emit filesChanged();
}

void ProgressPart::setEstimate(SpeedEstimate value)
{
    m_estimate = value;
    // The signal follows the text, so a new estimate that reads the same announces nothing.
    if (setField(m_rateText, describeRate(m_texts, value.bytesPerSecond, value.timeLeft)))
        emit rateTextChanged();
}

void ProgressPart::setCheckingFiles(bool value)
{
    if (setField(m_checkingFiles, value))
        emit checkingFilesChanged();
}

void ProgressPart::setFinishing(bool value)
{
    if (setField(m_finishing, value))
        emit finishingChanged();
}

void ProgressPart::start()
{
    setShownDone(0);
    setTotal(0);
    setFiles(0, 0);
    setDone(0);
    setCheckingFiles(false);
    setFinishing(false);
    setEstimate(SpeedEstimate{});
    m_speed.reset();
    m_clock->reset();
    m_clock->start();
    m_speed.add(0, std::chrono::microseconds(0));
    m_ticker.reset();
    QPointer<ProgressPart> self(this);
    m_ticker = m_time->every(tickPeriod, [self] {
        if (self)
            self->tick();
    });
}

ProgressPart::Callbacks ProgressPart::callbacks()
{
    // Shared, so that copies of the progress callback keep one redraw clock between them.
    std::shared_ptr<Stopwatch> redrawClock = m_time->stopwatch();
    redrawClock->start();
    QPointer<ProgressPart> self(this);
    Callbacks callbacks;
    callbacks.checking = [self] {
        if (self)
            self->onChecking();
    };
    callbacks.file = [self](int index, int count) {
        if (self)
            self->onFile(index, count);
    };
    callbacks.progress = [self, redrawClock](std::int64_t done, std::int64_t total) {
        if (self)
            self->onProgress(*redrawClock, done, total);
    };
    return callbacks;
}

void ProgressPart::tick()
{
    if (m_checkingFiles)
        return; // the clock is paused: no sample while files are checked
    m_speed.add(m_done, m_clock->elapsed());
    setEstimate(m_speed.estimate(m_total));
    m_redraw();
}

void ProgressPart::onProgress(Stopwatch& redrawClock, std::int64_t done, std::int64_t total)
{
    // A repeated count leaves a file check running; a changed one restarts the stopwatch.
    if (done != m_done)
        resumeAfterChecking();
    // The rate is measured afresh once the total is known, and whenever the count goes back (a
    // download retried from its start).
    if ((m_total == 0 && total > 0) || done < m_done) {
        // The test needs the old counts, so it comes before setDone() and setTotal(). With 500
        // bytes done, a report of 200 restarts sampling from 200.
        m_speed.reset();
        m_speed.add(done, m_clock->elapsed());
    }
    const std::int64_t shownBefore = m_shownDone;
    setDone(done);
    setTotal(total);
    // With 900 of 1000 shown, a report of 950 after 40 ms leaves 900 shown, but 1000 is shown at
    // once.
    if (redrawClock.elapsed() >= redrawInterval || done == total || done < shownBefore) {
        redrawClock.reset();
        setShownDone(done);
        m_redraw();
    }
}

void ProgressPart::onFile(int index, int count)
{
    resumeAfterChecking();
    setFiles(index, count);
    m_redraw();
}

void ProgressPart::onChecking()
{
    setCheckingFiles(true);
    // Time spent checking must not count as download time, or the rate would drop.
    m_clock->stop();
    // With every byte in, the status turns to "Checking files".
    if (m_done >= m_total)
        m_redraw();
}

void ProgressPart::resumeAfterChecking()
{
    if (!m_checkingFiles)
        return;
    setCheckingFiles(false);
    m_clock->start();
}

void ProgressPart::finish()
{
    stop();
    setFinishing(true);
    m_redraw();
}

// Leaves the counts, rate text and flags as they stand; start() clears them.
void ProgressPart::stop()
{
    m_ticker.reset();
    m_clock->stop();
}

} // namespace quenholt
