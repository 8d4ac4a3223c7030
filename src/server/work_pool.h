#pragma once
// Worker threads for answers too slow for the network threads (decoding), at a
// lower priority than the threads that answer at once, fed from a bounded queue
// that is fair to clients: each job names its client (a key, the peer's
// address), the workers take the clients in turn, one job each, and a client's
// own jobs run in arrival order, so one client's many jobs never make another's
// wait behind them. A job that finds the queue full waits for room, the clients
// waiting taking the places that come free in turn too, until its submitter
// withdraws it. A job that cannot go on yet (what it needs is held by other
// jobs) parks: it gives its worker back and runs again once resumed, or is
// dropped when its submitter cancels it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ql::server {

class WorkPool {
 public:
  using ClientKey = std::string;
  using Ticket = std::uint64_t;
  enum class Outcome { done, parked };
  class Resume;
  // Runs on a worker. Returning `parked`, the job has handed `resume` to
  // whatever will call it; until then it is kept without a worker. A job must
  // not throw.
  using Job = std::function<Outcome(const Resume& resume)>;

  // Puts a parked job back in the queue, ahead of its client's jobs that came
  // after it, so that a client's jobs that park run again in the order they
  // came. Callable from any thread, even before the job has returned; only its
  // first call counts, and none once the pool has stopped.
  class Resume {
   public:
    void operator()() const;
    // Drops the job instead, while it is parked (its submitter has no more use
    // for it): true when it will not run again; false when it is not parked
    // (running, or resumed already).
    bool cancel() const;

   private:
    friend class WorkPool;
    struct State;
    Resume(std::weak_ptr<State> state, Ticket ticket, std::uint64_t run)
        : state_(std::move(state)), ticket_(ticket), run_(run) {}
    std::weak_ptr<State> state_;
    Ticket ticket_;
    std::uint64_t run_;  // which run of the job parked
  };

  // Starts `threads` workers; throws std::system_error when one cannot be
  // started (the ones already started are stopped first).
  WorkPool(unsigned threads, std::size_t queue_limit);
  // Drops the jobs not yet started or parked, and waits for the running ones.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues the job; nothing when it went into the queue, a ticket when the queue
  // was full and the job waits for room.
  std::optional<Ticket> submit(const ClientKey& client, Job job);
  // Takes back a job still waiting for room: true when it will never run, false
  // when it has reached the queue meanwhile (it runs).
  bool withdraw(Ticket ticket);
  // Jobs not yet started, those waiting for room and the parked ones included.
  std::size_t queued() const;

 private:
  using State = Resume::State;
  void work();
  void stop();

  std::shared_ptr<State> state_;  // shared with the Resumes, which may outlive the pool
  std::vector<std::thread> threads_;
};

}  // namespace ql::server
