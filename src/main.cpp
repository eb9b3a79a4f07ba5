#include "run.h"

int main() { return tolvar::run(); }
