#include "cpu/chain_links.h"

ChainLinks chain_links = {};
