// startup_bench_dialog: the yardstick of startup_bench, a bare Qt program
// that shows one QDialog and runs until it is killed.
#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.resize(640, 480);
    dialog.setWindowTitle(QStringLiteral("startup_bench_dialog"));
    dialog.show();
    return app.exec();
}
