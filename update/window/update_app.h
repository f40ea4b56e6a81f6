#pragma once
// `update` without options: finish any interrupted update, check, and when a newer
// version exists show the update window (CUpdateDlg) in the language "chinese".

#include "update/updater.h"

namespace quillon::update {

int runUpdateWindow(int argc, char** argv, CUpdater& updater, bool restart);

} // namespace quillon::update
