#include "pellow/hds/conn.h"
