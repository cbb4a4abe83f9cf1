#include "AddressChooser.h"

namespace mt::compose {

bool ChooseAddresses(QWidget *, bool, ChooserLists &) { return false; }

} // namespace mt::compose
