#include <QApplication>
#include <QMainWindow>

// The host program: creates the application and its main window, then hands over to the UI library.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrovan"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kestrovan"));
    window.resize(1280, 760);
    window.show();
    return app.exec();
}
