#pragma once
// The page functions the configuration pages call from their ASP templates.

// Registers every page function with the kit.
void webRegisterPageFunctions();
