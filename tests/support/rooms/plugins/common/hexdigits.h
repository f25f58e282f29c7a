// A header of the plug-ins.
#pragma once
