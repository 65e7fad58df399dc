// The calculation's tests: the interval arithmetic, the counting and the statements, then the
// run itself with a fake server over the real SQL layer.
#include <QCoreApplication>
#include <QTest>

#include <memory>

std::unique_ptr<QObject> makeTestCalc();
std::unique_ptr<QObject> makeTestRun();

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int failed = 0;
    for (auto make : {makeTestCalc, makeTestRun}) {
        std::unique_ptr<QObject> test = make();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
