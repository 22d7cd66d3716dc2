#include "AgentMain.hpp"

int main(int argc, char** argv) { return orvenkast::agent::main(argc, argv); }
