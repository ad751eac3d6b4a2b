// Records every text a button shows, for the workers' countdowns.  A push
// button has no signal for its text, so the log looks at it every 20 ms and
// before each event that reaches the page (the workers' queued calls): a
// text is seen before the next call can replace it, however late the GUI
// thread runs.
#pragma once

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace zentrel::test {

class ButtonTextLog : public QObject {
 public:
  ButtonTextLog(QAbstractButton* button, QObject* page) : button_(button), page_(page) {
    page_->installEventFilter(this);
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Sample(); });
    clock_.start();
    Sample();
    timer_.start();
  }

  ~ButtonTextLog() override {
    if (!page_.isNull()) page_->removeEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    Sample();
    return QObject::eventFilter(watched, event);
  }

  // The distinct texts in the order they were shown, up to the one shown now.
  const QStringList& Texts() {
    Sample();
    return texts_;
  }
  // Milliseconds from the start of the log to when `text` first appeared;
  // -1 if it has not.
  qint64 FirstShownAt(const QString& text) const {
    const qsizetype i = texts_.indexOf(text);
    return i < 0 ? -1 : times_[i];
  }

 private:
  void Sample() {
    if (button_.isNull()) return;
    const QString text = button_->text();
    if (texts_.isEmpty() || texts_.last() != text) {
      texts_ << text;
      times_ << clock_.elapsed();
    }
  }

  QPointer<QAbstractButton> button_;
  QPointer<QObject> page_;
  QTimer timer_;
  QElapsedTimer clock_;
  QStringList texts_;
  QList<qint64> times_;
};

// "Reboot(10)" ... "Reboot(0)", then the plain text again.
inline QStringList CountdownTexts(const QString& text) {
  QStringList texts;
  for (int countdown = 10; countdown >= 0; --countdown)
    texts << QStringLiteral("%1(%2)").arg(text).arg(countdown);
  texts << text;
  return texts;
}

}  // namespace zentrel::test
