/*
 * Classifies the connection from the list of network interfaces and reports changes to a handler.
 * A watcher thread sleeps on a netlink socket and a wake pipe; kernel messages lead to
 * State::Deliver(), which reads the status afresh and calls the handler only if it changed. A
 * forced test status takes the place of the reading in all instances and is delivered on the
 * thread that forces it. Stopping first bars new handler calls, then waits for running ones, and
 * only then wakes and joins the watcher.
 */
#include "platform/NetworkReachability.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "platform/ThreadName.h"

namespace platform {

// Shared by the instance and its watcher thread, so the thread's data stays alive for as long as
// it runs.
struct NetworkReachability::State {
    // Used only while notifying is set or a call is in flight; the destructor ends both through
    // StopNotifier() before the instance goes.
    NetworkReachability* owner = nullptr;
    platform::Mutex mutex;
    std::condition_variable idle;
    ChangeHandler handler GUARDED_BY(mutex);
    int last_status GUARDED_BY(mutex) = -1;
    bool notifying GUARDED_BY(mutex) = false;
    int in_flight = 0;  // handler calls running; guarded by mutex
    std::thread watcher;
    int wake_pipe[2] = {-1, -1};  // written to stop the watcher

    // Calls the handler when the status differs from the last one delivered. The handler runs
    // without the mutex held, so it may take locks that are held while notifiers start.
    void Deliver() {
        ChangeHandler call;
        {
            platform::MutexLock lock(mutex);
            if (!notifying || !handler) return;
            const int status = owner->CurrentStatus();
            if (status == last_status) return;
            // Recorded before the call, so a second thread arriving with the same status does not
            // report it again.
            last_status = status;
            // A copy, because StopNotifier() may clear the stored handler while this call runs.
            call = handler;
            // Counted under the same lock as the notifying check, so a stop either prevents this
            // call or waits for it.
            ++in_flight;
        }
        call(owner);
        {
            platform::MutexLock lock(mutex);
            --in_flight;
        }
        idle.notify_all();
    }
};

namespace {

// Every live instance's state, for ForceStatusForTesting; never destroyed.
struct Registry {
    platform::Mutex mutex;
    // Weak, so being listed does not keep a state alive.
    std::vector<std::weak_ptr<NetworkReachability::State>> states GUARDED_BY(mutex);
};

Registry& TheRegistry() {
    static NoDestructor<Registry> registry;
    return *registry;
}
std::atomic<bool> g_forced{false};
std::atomic<int> g_forced_status{0};

bool FileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

bool IsCellularName(const std::string& name) {
    for (const char* prefix : {"wwan", "rmnet", "ccmni"}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

bool IsRoutable(const sockaddr* addr) {
    if (!addr) return false;
    if (addr->sa_family == AF_INET) return true;
    if (addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        // Link-local IPv6 addresses are left out because an interface can give itself one without
        // any network behind it.
        return !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

void Watch(std::shared_ptr<NetworkReachability::State> state) {
    SetCurrentThreadName("BaseNet-Reach");
    const int nl = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (nl >= 0) {
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        // Link changes and IPv4 or IPv6 address changes can each alter the status.
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (bind(nl, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            close(nl);
            return;
        }
    }
    char buf[8192];
    for (;;) {
        pollfd fds[2] = {{state->wake_pipe[0], POLLIN, 0}, {nl, POLLIN, 0}};
        // Without a netlink socket only the pipe is polled, so the thread just waits to be
        // stopped. The timeout of -1 means no limit.
        const int n = poll(fds, nl >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[0].revents & (POLLIN | POLLHUP))) break;
        if (fds[1].revents & POLLIN) {
            // The contents are dropped because Deliver() reads the interfaces itself; emptying the
            // queue first turns a burst of messages into one check.
            while (recv(nl, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
            }
            state->Deliver();
        }
    }
    if (nl >= 0) close(nl);
}

}  // namespace

NetworkReachability::NetworkReachability() : state_(std::make_shared<State>()) {
    state_->owner = this;
    Registry& registry = TheRegistry();
    platform::MutexLock lock(registry.mutex);
    registry.states.push_back(state_);
}

std::unique_ptr<NetworkReachability> NetworkReachability::ForInternetConnection() {
    return std::unique_ptr<NetworkReachability>(new NetworkReachability());
}

NetworkReachability::~NetworkReachability() {
    StopNotifier();
    Registry& registry = TheRegistry();
    platform::MutexLock lock(registry.mutex);
    auto& r = registry.states;
    for (auto it = r.begin(); it != r.end();) {
        auto s = it->lock();
        // Expired entries are cleared out along with this instance's own.
        if (!s || s == state_)
            it = r.erase(it);
        else
            ++it;
    }
}

int NetworkReachability::CurrentStatus() const {
    if (g_forced.load()) return g_forced_status.load();
    return ReadInterfaceStatus();
}

void NetworkReachability::StartNotifier(ChangeHandler handler) {
    {
        platform::MutexLock lock(state_->mutex);
        state_->handler = std::move(handler);
        // A start while already running only replaces the handler; the thread and the last status
        // stay.
        if (state_->notifying) return;
        state_->notifying = true;
        // The present status is the baseline, so the handler first hears of a change and not of
        // the starting state.
        state_->last_status = CurrentStatus();
    }
    if (pipe2(state_->wake_pipe, O_CLOEXEC) == 0) {
        state_->watcher = std::thread(Watch, state_);
    }
}

void NetworkReachability::StopNotifier() {
    {
        platform::MutexLock lock(state_->mutex);
        if (!state_->notifying) return;
        state_->notifying = false;
        state_->handler = nullptr;
        // The handler must not stop its own notifier, since its running call keeps the count above
        // 0.
        state_->idle.wait(lock.native(), [this] { return state_->in_flight == 0; });
    }
    if (state_->watcher.joinable()) {
        const char stop = 1;
        // One byte makes the pipe readable, which ends the watcher's endless poll.
        ssize_t ignored = write(state_->wake_pipe[1], &stop, 1);
        (void)ignored;
        state_->watcher.join();
    }
    // Closed only after the join, as the watcher polls the read end. Resetting to -1 keeps a later
    // stop from closing the numbers twice.
    for (int& fd : state_->wake_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void NetworkReachability::ForceStatusForTesting(std::optional<int> status) {
    // Stored before the flag, so a reader that sees forcing begin also gets the new value.
    g_forced_status.store(status.value_or(0));
    g_forced.store(status.has_value());
    std::vector<std::shared_ptr<State>> states;
    {
        Registry& registry = TheRegistry();
        platform::MutexLock lock(registry.mutex);
        for (auto& w : registry.states) {
            if (auto s = w.lock()) states.push_back(std::move(s));
        }
    }
    // Delivered after the registry lock is released, so a handler may create another instance,
    // which takes that lock.
    for (auto& s : states) s->Deliver();
}

int NetworkReachability::ReadInterfaceStatus() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return kNotReachable;
    bool local = false;
    bool cellular = false;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        const unsigned flags = ifa->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
        if (!IsRoutable(ifa->ifa_addr) || !ifa->ifa_name) continue;
        const std::string name = ifa->ifa_name;
        // A cellular name alone does not decide: an interface with a wireless folder counts as
        // local.
        if (IsCellularName(name) && !FileExists("/sys/class/net/" + name + "/wireless")) {
            cellular = true;
        } else {
            local = true;  // wireless or wired local network
        }
    }
    freeifaddrs(list);
    // Local wins when both are up: eth0 together with wwan0 gives kReachableViaWiFi.
    if (local) return kReachableViaWiFi;
    if (cellular) return kReachableViaWWAN;
    return kNotReachable;
}

}  // namespace platform
