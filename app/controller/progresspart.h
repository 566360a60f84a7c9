#pragma once

// The progress line of a download (the game's update or the launcher's own): the bytes and files done,
// the rate and time left, and whether files are being checked or the download is finishing. It owns
// the speed sampler, the stopwatch of the download and the 1-second rate ticker, and turns the
// installer's reports into the line: the bytes in are taken at once, the bytes shown at most every
// 100 milliseconds.

#include "controller/seams.h"
#include "installer/downloadspeed.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace quenholt {

class AppLocalizations;

class ProgressPart : public QObject {
    Q_OBJECT
    // Numbers reach QML as reals (QML has no 64-bit integer; a real holds every count up to 2^53 exactly);
    // C++ reads them as 64-bit integers.
    Q_PROPERTY(double shownDone READ shownDone NOTIFY shownDoneChanged)
    Q_PROPERTY(double total READ total NOTIFY totalChanged)
    Q_PROPERTY(double done READ done NOTIFY doneChanged)
    // Whole megabytes (1,000,000 bytes, halves up) of the bytes shown and of the total.
    Q_PROPERTY(double megabytesDone READ megabytesDone NOTIFY shownDoneChanged)
    Q_PROPERTY(double megabytesTotal READ megabytesTotal NOTIFY totalChanged)
    Q_PROPERTY(double fileIndex READ fileIndex NOTIFY filesChanged)
    Q_PROPERTY(double fileCount READ fileCount NOTIFY filesChanged)
    Q_PROPERTY(QString rateText READ rateText NOTIFY rateTextChanged)
    Q_PROPERTY(bool checkingFiles READ isCheckingFiles NOTIFY checkingFilesChanged)
    Q_PROPERTY(bool finishing READ isFinishing NOTIFY finishingChanged)

public:
    static constexpr std::chrono::milliseconds tickPeriod{1000};
    static constexpr std::chrono::milliseconds redrawInterval{100};

    // What the installer or the self-updater reports a download's progress through.
    struct Callbacks {
        std::function<void()> checking;
        std::function<void(int index, int count)> file;
        std::function<void(std::int64_t done, std::int64_t total)> progress;
    };

    // `texts` outlives the part.
    ProgressPart(std::shared_ptr<TimeSource> time, const AppLocalizations& texts, Redraw redraw, QObject* parent);

    qint64 shownDone() const { return m_shownDone; }
    qint64 total() const { return m_total; }
    qint64 done() const { return m_done; }
    qint64 megabytesDone() const { return megabytes(m_shownDone); }
    qint64 megabytesTotal() const { return megabytes(m_total); }
    qint64 fileIndex() const { return m_fileIndex; }
    qint64 fileCount() const { return m_fileCount; }
    const SpeedEstimate& estimate() const { return m_estimate; }
    QString rateText() const;
    bool isCheckingFiles() const { return m_checkingFiles; }
    bool isFinishing() const { return m_finishing; }
    const DownloadSpeed& speed() const { return m_speed; }
    // Running time of the download, paused while files are checked.
    std::chrono::microseconds elapsed() const { return m_clock->elapsed(); }

    // The values as a step leaves them; each announces its own change, and only a real one.
    void setShownDone(std::int64_t value);
    void setTotal(std::int64_t value);
    void setDone(std::int64_t value);
    void setFiles(std::int64_t index, std::int64_t count);
    void setEstimate(SpeedEstimate value);
    void setCheckingFiles(bool value);
    void setFinishing(bool value);

    // The start of a download: everything back to nothing, the sampler and the stopwatch from zero,
    // a new ticker. No change step: the caller's stage change that follows draws it.
    void start();
    // Callbacks that lead to the steps below, with a redraw clock of their own (started now), for as
    // long as the part exists.
    Callbacks callbacks();
    // Every byte is in: the ticker and the stopwatch stop, and the line says so.
    void finish();
    // The ticker and the stopwatch stop (on every way out of a download).
    void stop();

    // The installer's reports.
    void onProgress(Stopwatch& redrawClock, std::int64_t done, std::int64_t total);
    void onFile(int index, int count);
    void onChecking();

signals:
    void shownDoneChanged();
    void totalChanged();
    void doneChanged();
    void filesChanged();
    void rateTextChanged();
    void checkingFilesChanged();
    void finishingChanged();

private:
    static qint64 megabytes(std::int64_t bytes) { return qint64(std::floor(double(bytes) / 1'000'000 + 0.5)); }
    void tick();
    void resumeAfterChecking();

    std::shared_ptr<TimeSource> m_time;
    Redraw m_redraw;
    const AppLocalizations& m_texts;
    std::int64_t m_shownDone = 0;
    std::int64_t m_total = 0;
    std::int64_t m_done = 0;
    std::int64_t m_fileIndex = 0;
    std::int64_t m_fileCount = 0;
    SpeedEstimate m_estimate;
    QString m_rateText;
    bool m_checkingFiles = false;
    bool m_finishing = false;
    DownloadSpeed m_speed;
    std::unique_ptr<Stopwatch> m_clock;
    std::unique_ptr<RepeatingTimer> m_ticker;
};

} // namespace quenholt
