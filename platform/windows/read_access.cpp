// Windows backend: whether an open for reading would be granted cannot be told without opening
// (read_access.h): another process's share mode may refuse it.
#include "platform/read_access.h"

BOOL OpenForReadingGrantedA(LPCSTR) { return FALSE; }
