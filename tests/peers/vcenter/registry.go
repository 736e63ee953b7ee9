package main

import "github.com/vmware/govmomi/simulator"

// simulatorMap is the simulator's one registry, which the model filled.
func simulatorMap() *simulator.Registry { return simulator.Map }
