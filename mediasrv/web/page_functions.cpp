/*
 * Gathers the page namespace's registration functions behind a single call for the web server.
 */
#include "page_functions.h"

#include "page_output.h"

void webRegisterPageFunctions()
{
    page::registerValueWriters();
    page::registerOptionLists();
    page::registerAlarmBlocks();
    page::registerScriptWriters();
    page::registerReaders();
}
