#include "pages/BinFile.h"

namespace tavric {

BinFile::BinFile(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("BinFile");
}

void BinFile::btnSaveBinClick() {}

}  // namespace tavric
