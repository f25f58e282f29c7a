/*
 * Returns the gateway service's answer for a default-built driver frame.
 */
#include "zorgatewayservice.h"

unsigned zorGatewayAnswer() { return zorGatewayService(ZorDriverFrame()); }
