// A whole show through the program's output owner, driven as the window drives it: a press
// every 100 ms, and Follow() on the same thread every 250 ms and whenever the back end wakes
// it, while the output goes away and comes back. The kinds of return: on a private jackd, its
// receiver (jack_midi_dump) restarted; the server killed (SIGKILL) and started again under its
// name, with its receiver; the server stopped (SIGSTOP) for 1.5 s and continued (SIGCONT). On
// a private PipeWire (this process on PipeWire's libjack), the daemon killed and started again,
// with its receiver. On ALSA's sequencer (in tools/alsa-guest), the receiver (aseqdump) quits,
// another client takes its number, and it starts again under a new one.
//
// Each return is one round: ten presses; the outage begins 50 ms after the tenth; then the
// return, the moment the receiver's port is there again and ready (on JACK when the observer's
// probe connects to it, polled every 20 ms; on ALSA when aseqdump says it waits for data); the
// presses go on until 1.5 s after the owner has reported the output back. Each press sends
// CC 74 with a value of its own (a counter, modulo 128), so that each arrival names its press.
// What the owner hands to the back end is recorded on the way, its presses and its resend of
// the label's value alike, and what the receiver logs is read back as it comes, with the time
// this process read it.
//
// - The owner's report: the first Follow() after the outage began that finds the output
//   reachable again after it was not, or that resends the label's value.
// - Expected arrivals: the presses made before the outage began and after the owner's report,
//   in order, and the one resend of that report. Presses in between (the output gone, or the
//   owner not aware of it yet) are not expected; how many of them the owner handed over and
//   how many arrived all the same is counted apart.
// - Lost: expected arrivals that never came; an expected press that the owner dropped counts.
// - Doubled: arrivals of a message beyond the number of times the owner handed it over (its
//   resend is a hand-over of its own).
// - Out of order: arrivals of a message handed over before one that has arrived already.
// - Stray: arrivals of a message the owner did not hand over in that round, or of another
//   message than a CC 74.
// - The return time: from the return to the arrival of the first press made after the
//   owner's report; the arrival of the resend, and the report itself, are given too.
// - The last value: whether the last message to arrive in the round, once it has settled, has
//   the label's value (that of the round's last press).
//
//     bench_show jack|pipewire|alsa [RETURNS [KIND]]
//
// "jack" plays receiver_restarted, server_killed and server_stopped, "pipewire" plays
// pipewire_killed (run it with PipeWire's libjack first in LD_LIBRARY_PATH), "alsa" plays
// alsa_receiver_new_number. Prints one line of JSON: each kind's totals and times.
#include "AlsaSequencer.h"
#include "AseqdumpText.h"
#include "JackServer.h"
#include "midi/MidiBackend.h"
#include "midi/OutputOwner.h"
#include "midi/PlatformMidiBackend.h"
#include "session/Messages.h"
#include "session/Problems.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPressEvery = 100ms;
constexpr std::size_t kPressesBefore = 10;
constexpr auto kOutageAfterPress = 50ms;
constexpr auto kPressingAfterBack = 1500ms;
// The window's own timer.
constexpr auto kFollowEvery = 250ms;
constexpr auto kStoppedFor = 1500ms;
// How long a return may take before the round gives up on it.
constexpr auto kReturnLimit = 10s;

std::atomic<bool> wakeAsked{false};

// Where the back ends and the owner tell of problems: standard error, for the whole run, since
// a back end's thread that its server holds up is left behind.
StderrProblems problems;

double Ms(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

// The value of a CC 74 on channel 1 given as its bytes ("b0 4a 7f"); -1 for anything else.
int ValueOf(const std::string& event)
{
    if (event.size() != 8 || event.rfind("b0 4a ", 0) != 0)
        return -1;
    return static_cast<int>(std::strtol(event.c_str() + 6, nullptr, 16));
}

// The events on one line of jack_midi_dump's output
// ("   0: b0 4a 7f control change (channel  0): controller  74, value 127").
std::vector<std::string> JackDumpEvents(const std::string& line)
{
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return {};
    std::istringstream words(line.substr(colon + 1));
    std::string bytes;
    for (std::string word; words >> word;) {
        if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
            !std::isxdigit(static_cast<unsigned char>(word[1])))
            break;
        bytes += (bytes.empty() ? "" : " ") + word;
    }
    if (bytes.empty())
        return {};
    return {bytes};
}

// One message the owner handed to the back end: one of the round's presses, or (press -1) its
// resend of the label's value.
struct HandOver
{
    int value = -1;
    Clock::time_point at;
    int press = -1;
};

// The program's back end, with every message that the owner hands to it noted on the way.
class Recording final : public MidiBackend
{
public:
    explicit Recording(std::unique_ptr<MidiBackend> service) : service_(std::move(service)) {}

    std::vector<MidiPort> Outputs() override { return service_->Outputs(); }
    OpenResult Open(const MidiPort& port) override { return service_->Open(port); }
    void Send(const MidiMessage& message) override
    {
        handed.push_back({message[1] == 0x4A ? message[2] : -1, Clock::now(), press});
        service_->Send(message);
    }
    bool Reachable() override { return service_->Reachable(); }
    unsigned Returns() override { return service_->Returns(); }
    void SetListener(std::function<void()> changed) override
    {
        service_->SetListener(std::move(changed));
    }
    std::optional<MidiPort> Destination() override { return service_->Destination(); }
    void Close() override { service_->Close(); }

    // The output's owner over it, while a kind is played.
    OutputOwner* owner = nullptr;
    std::vector<HandOver> handed;
    // The press being made now; -1 outside of one, in the owner's Follow().
    int press = -1;

private:
    std::unique_ptr<MidiBackend> service_;
};

// An event that a receiver logged, and when this process read it.
struct Arrival
{
    int value = -1;
    Clock::time_point at;
};

// The events a receiver writes to its log, each with the time they were read: a thread of its
// own reads the log as it grows, every 2 ms, and goes on to the next receiver's log once that
// is there, after the rest of the last one. Where the receiver says it is ready (\a ready, a
// part of that line), the time that line was read is noted too.
class LogTail
{
public:
    using Parse = std::vector<std::string> (*)(const std::string& line);

    LogTail(Parse parse, const char* ready)
        : parse_(parse), ready_(ready), thread_([this] { Run(); })
    {
    }
    ~LogTail()
    {
        stop_.store(true);
        thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    LogTail(const LogTail&) = delete;
    LogTail& operator=(const LogTail&) = delete;

    // The log to read from now on: a file at another path, or a new file at the same one.
    void Follow(const std::filesystem::path& path)
    {
        std::lock_guard guard(lock_);
        path_ = path;
    }
    std::size_t Count() const
    {
        std::lock_guard guard(lock_);
        return arrivals_.size();
    }
    // How many logs it has opened.
    int Opened() const
    {
        std::lock_guard guard(lock_);
        return opened_;
    }
    // When the open log said that its receiver is ready.
    std::optional<Clock::time_point> ReadyAt() const
    {
        std::lock_guard guard(lock_);
        return readyAt_;
    }
    std::vector<Arrival> Since(std::size_t first) const
    {
        std::lock_guard guard(lock_);
        return {arrivals_.begin() + static_cast<std::ptrdiff_t>(std::min(first, arrivals_.size())),
                arrivals_.end()};
    }

private:
    void Run()
    {
        while (!stop_.load()) {
            {
                std::lock_guard guard(lock_);
                Read();
                Switch();
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    // Takes in what the open log has gained.
    void Read()
    {
        if (fd_ < 0)
            return;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
            partial_.append(buffer, static_cast<std::size_t>(got));
        const auto now = Clock::now();
        for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
            const std::string line = partial_.substr(0, end);
            if (ready_ && !readyAt_ && line.find(ready_) != std::string::npos)
                readyAt_ = now;
            for (const std::string& event : parse_(line))
                arrivals_.push_back({ValueOf(event), now});
            partial_.erase(0, end + 1);
        }
    }

    // Goes on to the file at the path once it is another than the one open.
    void Switch()
    {
        struct stat file{};
        if (path_.empty() || ::stat(path_.c_str(), &file) != 0)
            return;
        if (fd_ >= 0 && file.st_ino == inode_ && file.st_dev == device_)
            return;
        if (fd_ >= 0)
            ::close(fd_);
        partial_.clear();
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0 || ::fstat(fd_, &file) != 0)
            return;
        inode_ = file.st_ino;
        device_ = file.st_dev;
        ++opened_;
        readyAt_.reset();
        Read();
    }

    Parse parse_;
    const char* ready_;
    mutable std::mutex lock_;
    int opened_ = 0;
    std::optional<Clock::time_point> readyAt_;
    std::filesystem::path path_;
    int fd_ = -1;
    ino_t inode_ = 0;
    dev_t device_ = 0;
    std::string partial_;
    std::vector<Arrival> arrivals_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One kind of return: its receiver, what takes it away, and what brings it back. Leave and
// Return run on a thread of their own while the presses go on.
class Outage
{
public:
    virtual ~Outage() = default;
    // The output to open, as the program lists it.
    virtual std::string Target() const = 0;
    // The log that the receiver after the next Return writes to.
    virtual std::filesystem::path NextLog() const = 0;
    virtual LogTail::Parse Parser() const = 0;
    // What the receiver's log says once it is ready, where it says so; else the return is
    // when Return has seen it ready.
    virtual const char* ReadyLine() const { return nullptr; }
    // Whether the return waits until the owner has seen the output gone.
    virtual bool WaitsUntilNoticed() const { return true; }
    // Whether the program's client may open on the server while the receiver comes back.
    virtual bool HoldsClientLock() const { return false; }
    virtual void Leave() = 0;
    virtual void Return() = 0;
};

class JackOutage final : public Outage
{
public:
    enum class Way
    {
        ReceiverRestarted,
        ServerKilled,
        ServerStopped,
    };

    JackOutage(JackKind kind, Way way) : server_(kind), way_(way)
    {
        server_.UseInThisProcess();
        client_ = server_.ClientName("bench");
        receiver_ = std::make_unique<MidiDump>(server_, client_);
        port_ = receiver_->Port();
        // MidiDump's log (tests/support/JackServer.cpp).
        log_ = server_.Folder() / ("dump-" + client_ + ".log");
        if (!std::filesystem::exists(log_))
            throw std::runtime_error("no receiver's log at " + log_.string());
    }

    std::string Target() const override { return port_; }
    std::filesystem::path NextLog() const override { return log_; }
    LogTail::Parse Parser() const override { return &JackDumpEvents; }
    bool WaitsUntilNoticed() const override { return way_ != Way::ServerStopped; }
    // PipeWire needs no lock: its daemon is this process's alone.
    bool HoldsClientLock() const override { return server_.Kind() == JackKind::Jackd; }

    void Leave() override
    {
        if (way_ == Way::ServerStopped) {
            server_.Pause();
            std::this_thread::sleep_for(kStoppedFor);
            return;
        }
        if (way_ == Way::ServerKilled)
            server_.Kill();
        receiver_.reset();
        // Kept beside the next one, which starts a new file at the same path.
        std::filesystem::rename(log_, log_.string() + "." + std::to_string(++left_));
    }

    void Return() override
    {
        if (way_ == Way::ServerStopped) {
            server_.Resume();
            if (!server_.WaitUntilReady(port_, kReturnLimit))
                throw std::runtime_error(port_ + " took no connection after the server ran again");
            return;
        }
        if (way_ == Way::ServerKilled)
            server_.StartAgain();
        receiver_ = std::make_unique<MidiDump>(server_, client_);
    }

private:
    JackServer server_;
    Way way_;
    std::string client_;
    std::string port_;
    std::filesystem::path log_;
    std::unique_ptr<MidiDump> receiver_;
    int left_ = 0;
};

class AlsaOutage final : public Outage
{
public:
    AlsaOutage() : receiver_(Start()) { target_ = receiver_->Port().ListedName(); }
    ~AlsaOutage() override
    {
        receiver_.reset();
        for (snd_seq_t* other : others_)
            snd_seq_close(other);
    }

    std::string Target() const override { return target_; }
    // AseqDump numbers its logs in the order this process starts them
    // (tests/support/AlsaSequencer.cpp).
    std::filesystem::path NextLog() const override
    {
        return LogOf(started_ + (receiver_ ? 0 : 1));
    }
    LogTail::Parse Parser() const override { return &AseqdumpEvents; }
    // "Waiting for data at port 128:0. Press Ctrl+C to end.", once its port is there.
    const char* ReadyLine() const override { return "Waiting for data at port"; }

    void Leave() override
    {
        old_ = receiver_->Port().Address();
        receiver_.reset();
    }

    void Return() override
    {
        // A client that takes the number the receiver left, held until the end: it comes
        // back under a new number each time.
        snd_seq_t* other = nullptr;
        if (snd_seq_open(&other, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
            throw std::runtime_error("cannot open a sequencer client");
        snd_seq_set_client_name(other, "Bench Other");
        others_.push_back(other);
        receiver_ = Start();
        if (receiver_->Port().Address() == old_)
            throw std::runtime_error("the receiver came back under " + old_ + " again");
    }

private:
    std::filesystem::path LogOf(int receiver) const
    {
        return logs_.Path() / ("aseqdump-" + std::to_string(receiver) + ".log");
    }

    std::unique_ptr<AseqDump> Start()
    {
        auto receiver = std::make_unique<AseqDump>(logs_);
        if (!std::filesystem::exists(LogOf(++started_)))
            throw std::runtime_error("no receiver's log at " + LogOf(started_).string());
        return receiver;
    }

    LogFolder logs_{"trelvo-bench-show"};
    int started_ = 0;
    std::unique_ptr<AseqDump> receiver_;
    std::string target_;
    std::string old_;
    std::vector<snd_seq_t*> others_;
};

// The stage's one thread, which starts and ends every server and receiver of a kind: a child
// gets its parent-death signal when the thread that started it ends, not only the process.
class StageThread
{
public:
    StageThread() : thread_([this] { Run(); }) {}
    ~StageThread()
    {
        Post(nullptr);
        thread_.join();
    }
    StageThread(const StageThread&) = delete;
    StageThread& operator=(const StageThread&) = delete;

    // Runs \a job there, and goes on at once.
    void Post(std::function<void()> job)
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
        posted_.notify_one();
    }
    // Runs \a job there and waits for it; what it throws is thrown here.
    void Call(const std::function<void()>& job)
    {
        std::promise<void> done;
        Post([&] {
            try {
                job();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        done.get_future().get();
    }

private:
    void Run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(lock_);
                posted_.wait(guard, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (!job)
                return;
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
};

// What the stage's thread and the presses' thread share in a round.
struct Stage
{
    std::atomic<bool> go{false};
    std::atomic<bool> begun{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> back{false};
    std::atomic<bool> done{false};
    std::atomic<OutputState> state{OutputState::Reachable};
    // Written before begun and returned are set.
    Clock::time_point out;
    Clock::time_point ret;
    // Written before done is set.
    std::string error;
};

// The outage and the return, on the stage's thread, once the presses' thread says go.
void PlayOutage(Outage& outage, LogTail& tail, Stage& stage)
{
    const auto limit = kReturnLimit * WaitScale();
    try {
        while (!stage.go.load())
            std::this_thread::sleep_for(1ms);
        stage.out = Clock::now();
        stage.begun.store(true);
        outage.Leave();
        if (outage.WaitsUntilNoticed()) {
            const auto until = Clock::now() + limit;
            while (stage.state.load() == OutputState::Reachable && Clock::now() < until)
                std::this_thread::sleep_for(1ms);
        }
        tail.Follow(outage.NextLog());
        std::optional<JackClientLock> lock;
        if (outage.HoldsClientLock())
            lock.emplace();
        const int opened = tail.Opened();
        outage.Return();
        stage.ret = Clock::now();
        if (outage.ReadyLine()) {
            const auto until = Clock::now() + limit;
            while ((tail.Opened() == opened || !tail.ReadyAt()) && Clock::now() < until)
                std::this_thread::sleep_for(1ms);
            if (!tail.ReadyAt())
                throw std::runtime_error("the receiver's log never said it was ready");
            stage.ret = *tail.ReadyAt();
        }
        stage.returned.store(true);
        // The program's client opens on the server until the owner has the output back.
        const auto until = Clock::now() + limit;
        while (!stage.back.load() && Clock::now() < until)
            std::this_thread::sleep_for(1ms);
    } catch (const std::exception& error) {
        stage.error = error.what();
    }
    stage.done.store(true);
}

struct Press
{
    int value = -1;
    Clock::time_point at;
    bool handed = false;
};

// One return's figures.
struct RoundResult
{
    int presses = 0;
    int expected = 0;
    int lost = 0;
    int doubled = 0;
    int outOfOrder = 0;
    int stray = 0;
    int duringOutage = 0;
    int duringHanded = 0;
    int duringArrived = 0;
    bool back = false;
    bool lastMatches = false;
    std::optional<double> firstPressMs;
    std::optional<double> labelMs;
    std::optional<double> backMs;
};

// Follows as the window does; true when the owner sent something meanwhile (its resend).
bool FollowNow(Recording& midi)
{
    const std::size_t before = midi.handed.size();
    midi.press = -1;
    midi.owner->Follow();
    return midi.handed.size() > before;
}

// Follows on wake-ups and every 250 ms until \a done, for at most \a limit.
template <typename Done>
bool FollowUntil(Recording& midi, Done done, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit * WaitScale();
    auto next = Clock::now();
    while (!done()) {
        if (Clock::now() > until)
            return false;
        if (wakeAsked.exchange(false) || Clock::now() >= next) {
            FollowNow(midi);
            next = Clock::now() + kFollowEvery;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Matches the round's arrivals to what the owner handed over, and counts as the file's head
// comment says.
RoundResult Judge(const std::vector<Press>& presses, const std::vector<HandOver>& handed,
                  const std::vector<Arrival>& arrivals, Clock::time_point out,
                  std::optional<Clock::time_point> back, std::optional<Clock::time_point> ret)
{
    RoundResult result;
    result.presses = static_cast<int>(presses.size());
    result.back = back.has_value();
    const auto expectedAt = [&](Clock::time_point at) { return at < out || (back && at > *back); };
    std::vector<bool> expected(handed.size(), false);
    int resend = -1;
    for (std::size_t i = 0; i < handed.size(); ++i) {
        if (handed[i].press >= 0)
            expected[i] = expectedAt(presses[static_cast<std::size_t>(handed[i].press)].at);
        else if (resend < 0 && handed[i].at > out && (!back || handed[i].at <= *back))
            resend = static_cast<int>(i);
    }
    if (resend >= 0)
        expected[static_cast<std::size_t>(resend)] = true;
    std::vector<bool> during(presses.size(), false);
    for (std::size_t p = 0; p < presses.size(); ++p) {
        if (expectedAt(presses[p].at)) {
            ++result.expected;
            result.lost += presses[p].handed ? 0 : 1;
        } else {
            during[p] = true;
            ++result.duringOutage;
            result.duringHanded += presses[p].handed ? 1 : 0;
        }
    }
    result.expected += resend >= 0 ? 1 : 0;

    // Each arrival is the latest hand-over of its value before it that has not arrived yet.
    std::vector<int> arrivedAs(arrivals.size(), -1);
    std::vector<bool> matched(handed.size(), false);
    int latest = -1;
    for (std::size_t a = 0; a < arrivals.size(); ++a) {
        if (arrivals[a].value < 0) {
            ++result.stray;
            continue;
        }
        int chosen = -1;
        bool known = false;
        for (std::size_t i = 0; i < handed.size(); ++i) {
            if (handed[i].value != arrivals[a].value)
                continue;
            known = true;
            if (!matched[i] && handed[i].at <= arrivals[a].at)
                chosen = static_cast<int>(i);
        }
        if (chosen < 0) {
            if (known)
                ++result.doubled;
            else
                ++result.stray;
            continue;
        }
        matched[static_cast<std::size_t>(chosen)] = true;
        arrivedAs[a] = chosen;
        if (chosen < latest)
            ++result.outOfOrder;
        latest = std::max(latest, chosen);
    }
    for (std::size_t i = 0; i < handed.size(); ++i) {
        if (expected[i] && !matched[i])
            ++result.lost;
        if (matched[i] && handed[i].press >= 0 && during[static_cast<std::size_t>(handed[i].press)])
            ++result.duringArrived;
    }

    if (ret) {
        result.backMs = back ? std::optional<double>(Ms(*back - *ret)) : std::nullopt;
        for (std::size_t a = 0; a < arrivals.size(); ++a) {
            const int i = arrivedAs[a];
            if (i < 0)
                continue;
            if (i == resend && !result.labelMs)
                result.labelMs = Ms(arrivals[a].at - *ret);
            if (handed[static_cast<std::size_t>(i)].press >= 0 && back &&
                handed[static_cast<std::size_t>(i)].at > *back && !result.firstPressMs)
                result.firstPressMs = Ms(arrivals[a].at - *ret);
        }
    }
    int last = -1;
    for (const Arrival& arrival : arrivals)
        if (arrival.value >= 0)
            last = arrival.value;
    result.lastMatches = !presses.empty() && last == presses.back().value;
    return result;
}

// One return: presses before, during and after the outage, then the round settles.
RoundResult PlayRound(StageThread& stageThread, Outage& outage, Recording& midi, LogTail& tail,
                      int& counter)
{
    if (!FollowUntil(midi, [&] { return midi.owner->State() == OutputState::Reachable; }, 10s))
        throw std::runtime_error("the output is not reachable at the start of the round");
    const std::size_t firstArrival = tail.Count();
    const std::size_t firstHanded = midi.handed.size();
    Stage stage;
    stageThread.Post([&] { PlayOutage(outage, tail, stage); });

    std::vector<Press> presses;
    const auto returnLimit = kReturnLimit * WaitScale();
    auto nextPress = Clock::now();
    auto nextFollow = nextPress + kFollowEvery;
    std::optional<Clock::time_point> goAt;
    std::optional<Clock::time_point> back;
    bool sawGone = false;
    for (;;) {
        auto now = Clock::now();
        if (wakeAsked.exchange(false) || now >= nextFollow) {
            const bool resent = FollowNow(midi);
            while (nextFollow <= now)
                nextFollow += kFollowEvery;
            const OutputState state = midi.owner->State();
            stage.state.store(state);
            if (stage.begun.load() && !back) {
                if (state != OutputState::Reachable)
                    sawGone = true;
                else if (sawGone || resent) {
                    back = Clock::now();
                    stage.back.store(true);
                }
            }
            now = Clock::now();
        }
        if (now >= nextPress) {
            const int value = counter++ % 128;
            const std::size_t before = midi.handed.size();
            midi.press = static_cast<int>(presses.size());
            presses.push_back({value, Clock::now(), false});
            // Each press carries its own value, as the message of both states.
            const auto byte = static_cast<std::uint8_t>(value);
            const std::shared_ptr<SwitchCore>& core = midi.owner->Core();
            core->SetMessage(SwitchMessage{74, byte, byte}, core->Channel());
            core->Press(SwitchSide::Post);
            midi.owner->Send(SwitchSide::Post);
            midi.press = -1;
            presses.back().handed = midi.handed.size() > before;
            nextPress += kPressEvery;
            // A press held up is not made up for with a burst.
            if (nextPress <= now)
                nextPress = now + kPressEvery;
            if (presses.size() == kPressesBefore)
                goAt = presses.back().at + kOutageAfterPress;
        }
        if (goAt && now >= *goAt)
            stage.go.store(true);
        if (back && now >= *back + kPressingAfterBack)
            break;
        if (stage.returned.load() && !back && now >= stage.ret + returnLimit)
            break;
        if (stage.done.load() && !stage.error.empty())
            break;
        if (stage.begun.load() && !stage.returned.load() && now >= stage.out + 6 * returnLimit) {
            stage.back.store(true);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }

    // Settled: half a second after the last press, and no arrival for the last 300 ms.
    const auto lastPress = presses.back().at;
    std::size_t seen = tail.Count();
    auto quietSince = Clock::now();
    FollowUntil(
        midi,
        [&] {
            const std::size_t now = tail.Count();
            if (now != seen) {
                seen = now;
                quietSince = Clock::now();
            }
            return Clock::now() - lastPress >= 500ms * WaitScale() &&
                   Clock::now() - quietSince >= 300ms * WaitScale();
        },
        5s);
    stage.back.store(true);
    while (!stage.done.load())
        std::this_thread::sleep_for(1ms);
    if (!stage.error.empty())
        throw std::runtime_error(stage.error);
    if (!stage.returned.load())
        throw std::runtime_error("the receiver did not come back");
    return Judge(presses, {midi.handed.begin() + static_cast<std::ptrdiff_t>(firstHanded),
                           midi.handed.end()},
                 tail.Since(firstArrival), stage.out, back, stage.ret);
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string List(const std::vector<double>& values)
{
    std::string all;
    for (double value : values)
        all += (all.empty() ? "" : ", ") + Number(value);
    return "[" + all + "]";
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median_ms", "worst_ms" and every time, with \a prefix before each name; null when none.
std::string Times(const std::string& prefix, const std::vector<double>& times)
{
    if (times.empty())
        return "\"" + prefix + "median_ms\": null, \"" + prefix + "worst_ms\": null, \"" + prefix +
               "times_ms\": []";
    return "\"" + prefix + "median_ms\": " + Number(Median(times)) + ", \"" + prefix +
           "worst_ms\": " + Number(*std::max_element(times.begin(), times.end())) + ", \"" +
           prefix + "times_ms\": " + List(times);
}

// One kind's returns as a JSON member.
std::string Summary(const std::string& kind, const std::vector<RoundResult>& rounds,
                    const std::string& error)
{
    RoundResult total;
    int back = 0;
    int matches = 0;
    std::vector<double> firstPress, label, owner;
    for (const RoundResult& r : rounds) {
        total.presses += r.presses;
        total.expected += r.expected;
        total.lost += r.lost;
        total.doubled += r.doubled;
        total.outOfOrder += r.outOfOrder;
        total.stray += r.stray;
        total.duringOutage += r.duringOutage;
        total.duringHanded += r.duringHanded;
        total.duringArrived += r.duringArrived;
        back += r.back ? 1 : 0;
        matches += r.lastMatches ? 1 : 0;
        if (r.firstPressMs)
            firstPress.push_back(*r.firstPressMs);
        if (r.labelMs)
            label.push_back(*r.labelMs);
        if (r.backMs)
            owner.push_back(*r.backMs);
    }
    const std::size_t n = rounds.size();
    std::string out = "\"" + kind + "\": {\"returns\": " + std::to_string(n) +
                      ", \"back\": " + std::to_string(back) +
                      ", \"delivered\": " + std::to_string(firstPress.size()) +
                      ", \"presses\": " + std::to_string(total.presses) +
                      ", \"expected\": " + std::to_string(total.expected) +
                      ", \"lost\": " + std::to_string(total.lost) +
                      ", \"doubled\": " + std::to_string(total.doubled) +
                      ", \"out_of_order\": " + std::to_string(total.outOfOrder) +
                      ", \"stray\": " + std::to_string(total.stray) +
                      ", \"outage_presses\": " + std::to_string(total.duringOutage) +
                      ", \"outage_presses_handed_over\": " + std::to_string(total.duringHanded) +
                      ", \"outage_presses_arrived\": " + std::to_string(total.duringArrived) +
                      ", \"last_value_matches\": \"" + std::to_string(matches) + " of " +
                      std::to_string(n) + "\", " + Times("", firstPress) + ", " +
                      Times("label_", label) + ", " + Times("owner_back_", owner);
    if (!error.empty()) {
        std::string quoted;
        for (char c : error)
            quoted += c == '"' || c == '\\' ? std::string("\\") + c
                      : c == '\n'           ? std::string("\\n")
                      : static_cast<unsigned char>(c) < 0x20 ? std::string(" ")
                                                             : std::string(1, c);
        out += ", \"error\": \"" + quoted + "\"";
    }
    return out + "}";
}

// Opens the outage's receiver through the owner and plays \a returns rounds.
std::string PlayKind(const std::string& kind, const std::function<std::unique_ptr<Outage>()>& make,
                     int returns)
{
    std::vector<RoundResult> rounds;
    std::string error;
    StageThread stageThread;
    std::unique_ptr<Outage> outage;
    try {
        stageThread.Call([&] { outage = make(); });
        LogTail tail(outage->Parser(), outage->ReadyLine());
        tail.Follow(outage->NextLog());
        std::unique_ptr<Recording> midi;
        {
            std::optional<JackClientLock> lock;
            if (outage->HoldsClientLock())
                lock.emplace();
            midi = std::make_unique<Recording>(CreatePlatformMidiBackend(problems));
            midi->Outputs();
        }
        // A message box would be a failed open.
        MessageBoxes messages(problems, [](const std::string& text, MessageIcon,
                                           const std::function<void()>& shown) {
            std::fprintf(stderr, "bench_show: a message box: %s\n", text.c_str());
            shown();
        });
        OutputOwner output(midi.get(), messages);
        output.SetWake([] { wakeAsked.store(true); });
        midi->owner = &output;
        int index = -1;
        PollUntil(
            [&] {
                output.Count();
                for (std::size_t i = 0; i < output.Outputs().size() && index < 0; ++i)
                    if (output.Outputs()[i].name == outage->Target())
                        index = static_cast<int>(i);
                return index >= 0;
            },
            5s);
        if (index < 0)
            throw std::runtime_error(outage->Target() + " is not listed");
        const MidiPort target = output.Outputs()[static_cast<std::size_t>(index)];
        output.Choose(OutputState::Closed, target, target.stableName, index);
        output.Open();
        if (output.State() != OutputState::Reachable)
            throw std::runtime_error("cannot open " + outage->Target());
        int counter = 0;
        try {
            for (int round = 0; round < returns; ++round) {
                std::fprintf(stderr, "bench_show: %s, return %d of %d\n", kind.c_str(), round + 1,
                             returns);
                rounds.push_back(PlayRound(stageThread, *outage, *midi, tail, counter));
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        output.Close();
        output.SetWake(nullptr);
        midi->owner = nullptr;
    } catch (const std::exception& e) {
        error = e.what();
    }
    stageThread.Call([&] { outage.reset(); });
    if (!error.empty())
        std::fprintf(stderr, "bench_show: %s: %s\n", kind.c_str(), error.c_str());
    return Summary(kind, rounds, error);
}

// Whether this process's JACK functions are PipeWire's.
bool OnPipeWire()
{
    Dl_info library{};
    return ::dladdr(reinterpret_cast<void*>(&jack_client_open), &library) &&
           std::strstr(library.dli_fname, "pipewire");
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    using Make = std::function<std::unique_ptr<Outage>()>;
    std::vector<std::pair<std::string, Make>> kinds;
    const auto jack = [](JackKind kind, JackOutage::Way way) {
        return [kind, way] { return std::make_unique<JackOutage>(kind, way); };
    };
    if (mode == "jack") {
        kinds = {{"receiver_restarted", jack(JackKind::Jackd, JackOutage::Way::ReceiverRestarted)},
                 {"server_killed", jack(JackKind::Jackd, JackOutage::Way::ServerKilled)},
                 {"server_stopped", jack(JackKind::Jackd, JackOutage::Way::ServerStopped)}};
    } else if (mode == "pipewire") {
        if (!OnPipeWire()) {
            std::fprintf(stderr, "bench_show pipewire needs LD_LIBRARY_PATH=%s\n",
                         PipeWireJackLibraries());
            return 2;
        }
        kinds = {{"pipewire_killed", jack(JackKind::PipeWire, JackOutage::Way::ServerKilled)}};
    } else if (mode == "alsa") {
        kinds = {{"alsa_receiver_new_number", [] { return std::make_unique<AlsaOutage>(); }}};
    } else {
        std::fprintf(stderr, "usage: bench_show jack|pipewire|alsa [RETURNS [KIND]]\n");
        return 2;
    }
    const int returns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    if (argc > 3)
        kinds.erase(std::remove_if(kinds.begin(), kinds.end(),
                                   [&](const auto& kind) { return kind.first != argv[3]; }),
                    kinds.end());
    std::string line;
    for (const auto& [kind, make] : kinds)
        line += (line.empty() ? "" : ", ") + PlayKind(kind, make, returns);
    // One line, as the other benchmarks print theirs.
    std::printf("{%s}\n", line.c_str());
    return 0;
}
