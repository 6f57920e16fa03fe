// The yardstick for start-up: a bare Qt window of the same size, linked only to Qt.
// Prints the wall-clock time (ns since the epoch) when the window is first exposed.
#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

class ExposeWatch final : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Expose) {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::printf("%lld\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QWidget root;
    root.setWindowTitle("minimal");
    root.resize(800, 600);
    ExposeWatch watch;
    root.winId();
    root.windowHandle()->installEventFilter(&watch);
    root.show();
    return qt.exec();
}
