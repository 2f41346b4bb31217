// The one definition of the control's GUIDs.
#include <initguid.h>

#include "liveviewx_ids.h"
