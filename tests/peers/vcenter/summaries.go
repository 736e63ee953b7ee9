package main

import (
	"encoding/json"
	"fmt"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

// DatastoreDef is a datastore of a datacenter: a name, and the summary values the scenario chooses (the
// others as the simulator makes them: capacity and free space of the folder that backs it).
type DatastoreDef struct {
	Name            string `json:"name"`
	Capacity        *int64 `json:"capacity"`
	FreeSpace       *int64 `json:"free_space"`
	Uncommitted     *int64 `json:"uncommitted"`
	Accessible      *bool  `json:"accessible"`
	Type            string `json:"type"`
	MaintenanceMode string `json:"maintenance_mode"`
}

// DatastoreList holds datastore names or definitions.
type DatastoreList []DatastoreDef

func (l *DatastoreList) UnmarshalJSON(data []byte) error {
	var raw []json.RawMessage
	if err := json.Unmarshal(data, &raw); err != nil {
		return fmt.Errorf("datastores: want a list: %v", err)
	}
	*l = nil
	for _, r := range raw {
		var def DatastoreDef
		if len(r) > 0 && r[0] == '"' {
			if err := json.Unmarshal(r, &def.Name); err != nil {
				return err
			}
		} else if err := strictUnmarshal(r, &def); err != nil {
			return err
		}
		if def.Name == "" {
			return fmt.Errorf("datastores: want a name")
		}
		*l = append(*l, def)
	}
	return nil
}

func (def *DatastoreDef) apply(ref types.ManagedObjectReference) {
	ds := simulator.Map.Get(ref).(*simulator.Datastore)
	s := &ds.Summary
	if def.Capacity != nil {
		s.Capacity = *def.Capacity
	}
	if def.FreeSpace != nil {
		s.FreeSpace = *def.FreeSpace
	}
	if def.Uncommitted != nil {
		s.Uncommitted = *def.Uncommitted
	}
	if def.Accessible != nil {
		s.Accessible = *def.Accessible
	}
	if def.Type != "" {
		s.Type = def.Type
	}
	if def.MaintenanceMode != "" {
		s.MaintenanceMode = def.MaintenanceMode
	}
	info := ds.Info.GetDatastoreInfo()
	info.FreeSpace = s.FreeSpace
}

// ClusterSummaryDef replaces parts of a cluster's summary.
type ClusterSummaryDef struct {
	TotalCpu          *int32 `json:"total_cpu"`
	TotalMemory       *int64 `json:"total_memory"`
	EffectiveCpu      *int32 `json:"effective_cpu"`
	EffectiveMemory   *int64 `json:"effective_memory"`
	NumEffectiveHosts *int32 `json:"num_effective_hosts"`
}

const bytesPerMB = 1024 * 1024

// settleClusterSummary gives a cluster's summary the units of a vCenter (the simulator sums effectiveMemory in
// bytes, a vCenter counts it in MB) and the scenario's values.
func settleClusterSummary(ref types.ManagedObjectReference, def *ClusterSummaryDef) {
	c := simulator.Map.Get(ref).(*simulator.ClusterComputeResource)
	s := c.Summary.GetComputeResourceSummary()
	s.EffectiveMemory /= bytesPerMB
	if def == nil {
		return
	}
	if def.TotalCpu != nil {
		s.TotalCpu = *def.TotalCpu
	}
	if def.TotalMemory != nil {
		s.TotalMemory = *def.TotalMemory
	}
	if def.EffectiveCpu != nil {
		s.EffectiveCpu = *def.EffectiveCpu
	}
	if def.EffectiveMemory != nil {
		s.EffectiveMemory = *def.EffectiveMemory
	}
	if def.NumEffectiveHosts != nil {
		s.NumEffectiveHosts = *def.NumEffectiveHosts
	}
}
