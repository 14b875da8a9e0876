#include <QtQuickTest>
QUICK_TEST_MAIN(nuvra_qml)
