#include "server/work_pool.h"

#include <algorithm>
#include <deque>
#include <map>

#include "platform/console.h"
#include "platform/resources.h"
#include "platform/thread_safety.h"

namespace ql::server {

namespace {

struct Entry {
  WorkPool::Ticket ticket = 0;
  WorkPool::Job job;
  std::uint64_t runs = 0;  // how often it has started
};

// One client's jobs: those holding a place in the queue, then those waiting for one.
struct ClientJobs {
  std::deque<Entry> queued;
  std::deque<Entry> waiting;
};

}  // namespace

// A client is in `run_turns` exactly while it has queued jobs, and in
// `room_turns` exactly while it has jobs waiting for room; each list is in the
// order the clients get their next turn.
struct WorkPool::Resume::State {
  explicit State(std::size_t queue_limit) : queue_limit(queue_limit) {}

  // The next job to run: the first of the client whose turn it is.
  Entry take(ClientKey& client) REQUIRES(mutex) {
    client = run_turns.front();
    run_turns.pop_front();
    ClientJobs& jobs = clients.at(client);
    Entry entry = std::move(jobs.queued.front());
    jobs.queued.pop_front();
    --queued_count;
    if (!jobs.queued.empty()) run_turns.push_back(client);
    forget_if_idle(client);
    return entry;
  }

  // The place a started job left goes to the client whose turn it is among
  // those waiting for room.
  bool promote() REQUIRES(mutex) {
    if (room_turns.empty() || queued_count >= queue_limit) return false;
    ClientKey client = room_turns.front();
    room_turns.pop_front();
    ClientJobs& jobs = clients.at(client);
    waiting_clients.erase(jobs.waiting.front().ticket);
    enqueue(client, std::move(jobs.waiting.front()));
    jobs.waiting.pop_front();
    if (!jobs.waiting.empty()) room_turns.push_back(client);
    return true;
  }

  // A client's queued jobs stay in the order they came (by ticket): a job that
  // ran and parked goes back ahead of the ones that came after it.
  void enqueue(const ClientKey& client, Entry entry) REQUIRES(mutex) {
    ClientJobs& jobs = clients[client];
    if (jobs.queued.empty()) run_turns.push_back(client);
    auto place = std::upper_bound(jobs.queued.begin(), jobs.queued.end(), entry.ticket,
                                  [](Ticket ticket, const Entry& queued) { return ticket < queued.ticket; });
    jobs.queued.insert(place, std::move(entry));
    ++queued_count;
  }

  void forget_if_idle(const ClientKey& client) REQUIRES(mutex) {
    auto it = clients.find(client);
    if (it != clients.end() && it->second.queued.empty() && it->second.waiting.empty()) clients.erase(it);
  }

  bool resume(Ticket ticket, std::uint64_t run) REQUIRES(mutex) {
    if (stopping) return false;
    if (auto running_job = running.find(ticket); running_job != running.end()) {
      if (running_job->second.run == run) running_job->second.resumed = true;
      return false;  // it goes back in the queue when it returns
    }
    auto parked_job = parked.find(ticket);
    if (parked_job == parked.end() || parked_job->second.entry.runs != run) return false;
    enqueue(parked_job->second.client, std::move(parked_job->second.entry));
    parked.erase(parked_job);
    return true;
  }

  // The parked job, taken out to be destroyed once the lock is released; none
  // when it is not parked.
  std::optional<Entry> cancel(Ticket ticket, std::uint64_t run) REQUIRES(mutex) {
    auto parked_job = parked.find(ticket);
    if (parked_job == parked.end() || parked_job->second.entry.runs != run) return std::nullopt;
    Entry entry = std::move(parked_job->second.entry);
    parked.erase(parked_job);
    return entry;
  }

  const std::size_t queue_limit;
  Mutex mutex;
  std::condition_variable has_work;
  std::map<ClientKey, ClientJobs> clients GUARDED_BY(mutex);
  std::deque<ClientKey> run_turns GUARDED_BY(mutex);
  std::deque<ClientKey> room_turns GUARDED_BY(mutex);
  std::size_t queued_count GUARDED_BY(mutex) = 0;                 // held places, resumed jobs too
  std::map<Ticket, ClientKey> waiting_clients GUARDED_BY(mutex);  // jobs waiting for room
  struct Running {
    ClientKey client;
    std::uint64_t run = 0;
    bool resumed = false;  // before it returned
  };
  std::map<Ticket, Running> running GUARDED_BY(mutex);
  struct Parked {
    ClientKey client;
    Entry entry;
  };
  std::map<Ticket, Parked> parked GUARDED_BY(mutex);
  Ticket next_ticket GUARDED_BY(mutex) = 1;
  bool stopping GUARDED_BY(mutex) = false;
};

void WorkPool::Resume::operator()() const {
  std::shared_ptr<State> state = state_.lock();
  if (!state) return;
  bool queued = false;
  {
    MutexLock lock(state->mutex);
    queued = state->resume(ticket_, run_);
  }
  if (queued) state->has_work.notify_one();
}

bool WorkPool::Resume::cancel() const {
  std::shared_ptr<State> state = state_.lock();
  if (!state) return false;
  std::optional<Entry> dropped;  // destroyed once the lock is released
  MutexLock lock(state->mutex);
  dropped = state->cancel(ticket_, run_);
  return dropped.has_value();
}

WorkPool::WorkPool(unsigned threads, std::size_t queue_limit) : state_(std::make_shared<State>(queue_limit)) {
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    stop();
    throw;
  }
}

WorkPool::~WorkPool() { stop(); }

void WorkPool::stop() {
  {
    MutexLock lock(state_->mutex);
    state_->stopping = true;
  }
  state_->has_work.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // Dropped here, not whenever the last Resume lets go of the state: the jobs
  // hold what their owner is about to destroy.
  std::map<ClientKey, ClientJobs> clients;
  std::map<Ticket, State::Parked> parked;
  {
    MutexLock lock(state_->mutex);
    clients.swap(state_->clients);
    parked.swap(state_->parked);
    state_->run_turns.clear();
    state_->room_turns.clear();
    state_->waiting_clients.clear();
    state_->queued_count = 0;
  }
}

std::optional<WorkPool::Ticket> WorkPool::submit(const ClientKey& client, Job job) {
  State& state = *state_;
  {
    MutexLock lock(state.mutex);
    Entry entry{state.next_ticket++, std::move(job), 0};
    if (state.queued_count >= state.queue_limit || !state.waiting_clients.empty()) {
      Ticket ticket = entry.ticket;
      ClientJobs& jobs = state.clients[client];
      if (jobs.waiting.empty()) state.room_turns.push_back(client);
      jobs.waiting.push_back(std::move(entry));
      state.waiting_clients.emplace(ticket, client);
      return ticket;
    }
    state.enqueue(client, std::move(entry));
  }
  state.has_work.notify_one();
  return std::nullopt;
}

bool WorkPool::withdraw(Ticket ticket) {
  State& state = *state_;
  Job dropped;  // destroyed once the lock is released
  MutexLock lock(state.mutex);
  auto found = state.waiting_clients.find(ticket);
  if (found == state.waiting_clients.end()) return false;
  ClientKey client = found->second;
  state.waiting_clients.erase(found);
  std::deque<Entry>& waiting = state.clients.at(client).waiting;
  auto entry =
      std::find_if(waiting.begin(), waiting.end(), [&](const Entry& e) { return e.ticket == ticket; });
  dropped = std::move(entry->job);
  waiting.erase(entry);
  if (waiting.empty()) std::erase(state.room_turns, client);
  state.forget_if_idle(client);
  return true;
}

std::size_t WorkPool::queued() const {
  MutexLock lock(state_->mutex);
  return state_->queued_count + state_->waiting_clients.size() + state_->parked.size();
}

void WorkPool::work() {
  lower_thread_priority();
  State& state = *state_;
  for (;;) {
    Entry entry;
    ClientKey client;
    bool promoted = false;
    {
      WaitableLock lock(state.mutex);
      state.has_work.wait(lock.native(),
                          [&]() REQUIRES(state.mutex) { return state.stopping || state.queued_count > 0; });
      if (state.stopping) return;
      entry = state.take(client);
      ++entry.runs;
      state.running[entry.ticket] = {client, entry.runs, false};
      promoted = state.promote();
    }
    if (promoted) state.has_work.notify_one();  // a sleeping worker may take it before this one is done
    Outcome outcome = Outcome::done;
    try {
      outcome = entry.job(Resume(state_, entry.ticket, entry.runs));
    } catch (...) {
      // Jobs answer their own failures; one that escapes costs that job only.
      notice_line("后台任务失败: " + describe_current_exception());
    }
    bool requeued = false;
    {
      MutexLock lock(state.mutex);
      auto running = state.running.extract(entry.ticket);
      if (outcome == Outcome::parked && !state.stopping) {
        if (running.mapped().resumed) {
          state.enqueue(client, std::move(entry));
          requeued = true;
        } else {
          Ticket ticket = entry.ticket;
          state.parked.emplace(ticket, State::Parked{client, std::move(entry)});
        }
      }
    }
    if (requeued) state.has_work.notify_one();
  }
}

}  // namespace ql::server
