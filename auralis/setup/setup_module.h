#pragma once
// Finding and loading the setup dialog's toolkit module. Host thread only.
#include "auralis/setup/dialog_interface.h"

namespace auralis {

// The module's dialog entry, or null where no dialog can be shown: no
// display in the environment, a toolkit already in the process that the
// module's cannot live beside, or a module (or its toolkit) that cannot be
// loaded. The module is loaded once and stays loaded.
setup::RunDialogFunction FindSetupDialog();

}  // namespace auralis
