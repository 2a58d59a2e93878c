#pragma once
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace tarvon::platform {

// Starts fn on a thread of its own and runs done on owner's thread with what
// fn produced. When owner is gone by then, done is dropped with the
// connection; the thread object deletes itself either way. fn must not touch
// owner: it works on its own inputs and its result only.
template <class TResult>
void RunInBackground(QObject* owner, std::function<void(TResult&)> fn, std::function<void(const TResult&)> done) {
  auto result = std::make_shared<TResult>();
  QThread* thread = QThread::create([fn = std::move(fn), result] { fn(*result); });
  QObject::connect(thread, &QThread::finished, owner, [done = std::move(done), result] { done(*result); });
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

}  // namespace tarvon::platform
