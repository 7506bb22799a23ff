// The engines that read: Tesseract's, one per set of models, lent to one
// reading thread at a time and let go after a spell without readings; the
// pools the readings run on; and OpenMP's parallel regions, run on the
// reading thread alone.
#include "reading/ocr_internal.h"

#include "system/async.h"
#include "system/memory.h"
#include "system/work_threads.h"

#include <QFile>
#include <QThreadPool>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <array>
#include <pthread.h>
#include <string>

// Tesseract's OpenMP runtime (libgomp); declared here so no compiler's omp.h is needed.
extern "C" {
void omp_set_max_active_levels(int);
void omp_set_num_threads(int);
}

// The entry points of OpenMP's parallel regions that Tesseract calls, run
// here on the calling thread alone. Each reading has its own thread and
// its regions a team of one (oneOpenMPThread() below), yet libgomp still
// builds and ends a team for every region, a system call each time: one a
// step of every line's network, some 50,000 a page and a fifth of a
// reading's CPU time. Defined in the program, these come before libgomp's
// for the reader library; a region's body then runs once with every
// section in turn, as a team of one runs it. Nothing else in the program
// uses OpenMP.
namespace {
struct OpenMPSections {
    unsigned next = 1, count = 0;
};
thread_local OpenMPSections openMPSections;
} // namespace

extern "C" {
void GOMP_parallel(void (*fn)(void*), void* data, unsigned, unsigned) { fn(data); }
void GOMP_parallel_sections(void (*fn)(void*), void* data, unsigned, unsigned count, unsigned) {
    const OpenMPSections outer = openMPSections;
    openMPSections = {1, count};
    fn(data);
    openMPSections = outer;
}
// The next section of the region to run, from 1; 0 when all have run.
unsigned GOMP_sections_next() {
    OpenMPSections& s = openMPSections;
    return s.next <= s.count ? s.next++ : 0;
}
void GOMP_sections_end_nowait() {}
}

namespace tw::ocr {

namespace {

// The engine, with its iterator of results in page order at hand.
class Engine : public tesseract::TessBaseAPI {
public:
    using tesseract::TessBaseAPI::GetLTRIterator;
};

// Models of scripts written right to left.
bool rightToLeft(const QString& models) {
    for (const QString& m : models.split(QLatin1Char('+')))
        if (m == QLatin1String("ara") || m == QLatin1String("heb")) return true;
    return false;
}

// How long engines stay warm after the last reading; then they are let go
// and the heap's free pages are given back to the system.
constexpr auto kIdleSpell = std::chrono::seconds(30);

} // namespace

namespace detail {

EngineCache::Api EngineCache::take(const QString& models, bool dictionaries) {
    const QString key = keyOf(models, dictionaries);
    {
        std::lock_guard l(mu_);
        ++busy_;
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->key != key) continue;
            Api api = std::move(it->api);
            free_.erase(it);
            return api;
        }
    }
    Api api = make(models, dictionaries);
    if (!api) {
        std::lock_guard l(mu_);
        --busy_;
        lastUse_ = std::chrono::steady_clock::now();
    }
    return api;
}

void EngineCache::give(const QString& models, bool dictionaries, Api api) {
    std::vector<Api> surplus;
    {
        std::lock_guard l(mu_);
        --busy_;
        lastUse_ = std::chrono::steady_clock::now();
        free_.insert(free_.begin(), {keyOf(models, dictionaries), std::move(api)});
        // Newest first; a change of languages leaves the old ones last.
        while (free_.size() > kMostFree) {
            surplus.push_back(std::move(free_.back().api));
            free_.pop_back();
        }
        // An ordinary thread even when an idle-class reading gives the
        // engine back: the reaper's trim holds the heaps' locks.
        if (!reaper_.joinable()) reaper_ = ordinaryThread([this] { reap(); });
    }
    cv_.notify_all();
}

int EngineCache::count() {
    std::lock_guard l(mu_);
    return int(free_.size()) + busy_;
}

EngineCache& EngineCache::of(bool background) {
    static const std::array<EngineCache*, 2> caches = [] {
        // A reading's large buffers (pages, spans, network layers) are
        // mapped each on its own, so they go back to the system when
        // freed. Left to glibc the limit grows with the first large
        // free, and tens of megabytes then stay in a reading thread's
        // heap, where trimming does not reach. (The program sets this
        // at start; a tool that reads without it gets it here.)
        memory::configureHeap();
        return std::array<EngineCache*, 2>{new EngineCache, new EngineCache};
    }();
    return *caches[background ? 1 : 0];
}

QString EngineCache::keyOf(const QString& models, bool dictionaries) {
    return modelFolder() + QLatin1Char('|') + models + (dictionaries ? QStringLiteral("|dict") : QStringLiteral("|plain"));
}

EngineCache::Api EngineCache::make(const QString& models, bool dictionaries) {
    Api api = std::make_unique<Engine>();
    std::vector<std::string> names{"debug_file"}, values{"/dev/null"};
    if (!dictionaries) {
        for (const char* v : {"load_system_dawg", "load_freq_dawg", "load_unambig_dawg", "load_bigram_dawg"}) {
            names.emplace_back(v);
            values.emplace_back("0");
        }
    }
    const QByteArray path = QFile::encodeName(modelFolder());
    const QByteArray langs = models.toLatin1();
    if (api->Init(path.constData(), langs.constData(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                  false) != 0)
        return nullptr;
    return api;
}

void EngineCache::reap() {
    pthread_setname_np(pthread_self(), "tw.ocr-reaper");
    std::unique_lock l(mu_);
    for (;;) {
        if (free_.empty()) {
            cv_.wait(l);
            continue;
        }
        const auto due = lastUse_ + kIdleSpell;
        if (busy_ > 0 || std::chrono::steady_clock::now() < due) {
            cv_.wait_until(l, busy_ > 0 ? std::chrono::steady_clock::now() + kIdleSpell : due);
            continue;
        }
        std::vector<Entry> drop = std::move(free_);
        free_.clear();
        l.unlock();
        drop.clear();
        // The pages the readings freed sit in the threads' heaps until
        // they are handed back.
        memory::trimHeaps();
        l.lock();
    }
}

std::unique_ptr<tesseract::LTRResultIterator> resultsOf(tesseract::TessBaseAPI* api, const QString& models) {
    if (rightToLeft(models)) return std::unique_ptr<tesseract::LTRResultIterator>(api->GetIterator());
    // Every engine is made by EngineCache::make.
    return std::unique_ptr<tesseract::LTRResultIterator>(static_cast<Engine*>(api)->GetLTRIterator());
}

void oneOpenMPThread() {
    thread_local bool set = false;
    if (set) return;
    set = true;
    omp_set_max_active_levels(0);
    omp_set_num_threads(1);
}

QThreadPool* readers(bool background) {
    return work::pool(background ? work::Pool::indexReaders : work::Pool::readers);
}

} // namespace detail

} // namespace tw::ocr
