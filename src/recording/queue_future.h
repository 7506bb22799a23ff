#pragma once
// Runs a job on a serial queue and gives its answer as a future, so that a
// coroutine can wait for the queue without holding a thread.
#include "system/async.h"

#include <QFuture>
#include <QPromise>
#include <memory>
#include <type_traits>

namespace tw {

template <typename F> auto onQueue(SerialQueue& queue, F fn) -> QFuture<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    queue.async([promise, fn = std::move(fn)]() mutable {
        if constexpr (std::is_void_v<T>)
            fn();
        else
            promise->addResult(fn());
        promise->finish();
    });
    return future;
}

} // namespace tw
