package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"os"
)

// Scenario is the JSON file that chooses the inventory, the sample values and the faults of one run.
type Scenario struct {
	Username      string           `json:"username"`
	Password      string           `json:"password"`
	Datacenters   []DatacenterDef  `json:"datacenters"`
	ExtraCounters []CounterDef     `json:"extra_counters"`
	Perf          PerfDef          `json:"perf"`
	Limits        LimitsDef        `json:"limits"`
	Faults        []FaultDef       `json:"faults"`
	CustomFields  []CustomFieldDef `json:"custom_fields"`
	API           APIDef           `json:"api"`
	// The most objects a RetrievePropertiesEx page holds whatever maxObjects asks (a vCenter's own cap); 0: none.
	PageCap int `json:"page_cap"`
	// A session unused for longer than this is gone at its next call; 0: sessions do not expire.
	SessionIdleMS int `json:"session_idle_ms"`
	// Every property path a retrieval names is answered by the whole property it lies in ("summary" for
	// "summary.config.name"), as from a client that asks for the whole properties.
	WholeProperties bool `json:"whole_properties"`
}

// LimitsDef is what a vCenter refuses whatever the fault switches say; 0 is no limit.
type LimitsDef struct {
	// Requests of more XML elements (start tags) than this, any operation.
	MaxElements int `json:"max_elements"`
	// QueryPerf calls of more query specifications, or of more metric ids in all specifications together.
	MaxQuerySpecs   int `json:"max_query_specs"`
	MaxQueryMetrics int `json:"max_query_metrics"`
}

type DatacenterDef struct {
	Name       string        `json:"name"`
	Folder     string        `json:"folder"`
	Datastores DatastoreList `json:"datastores"`
	Clusters   []ClusterDef  `json:"clusters"`
	Hosts      HostList      `json:"hosts"`
}

type ClusterDef struct {
	Name  string    `json:"name"`
	Hosts HostList  `json:"hosts"`
	VMs   VMList    `json:"vms"`
	Pools []PoolDef `json:"pools"`
	// DAS: every virtual machine of the cluster gets a DAS configuration entry unless it says "das": false.
	DAS bool `json:"das"`
	// Replaces parts of the summary the simulator sums from the hosts.
	Summary *ClusterSummaryDef `json:"summary"`
}

type PoolDef struct {
	Name  string    `json:"name"`
	VMs   VMList    `json:"vms"`
	Pools []PoolDef `json:"pools"`
}

type HostDef struct {
	Name    string `json:"name"`
	Cores   int16  `json:"cores"`
	Threads int16  `json:"threads"`
	VMs     VMList `json:"vms"`
}

type VMDef struct {
	Name       string `json:"name"`
	Datastore  string `json:"datastore"`
	Host       *int   `json:"host"`
	DAS        *bool  `json:"das"`
	NoHost     bool   `json:"no_host"`
	VMPathName string `json:"vm_path_name"`
	// Folder: the machine's folder path below its datacenter's VM folder ("prod/web"), made on first use.
	Folder string `json:"folder"`
	// PowerState: "poweredOn", "poweredOff" or "suspended" (runtime and summary.runtime); default as the
	// simulator makes a new machine (poweredOff).
	PowerState string `json:"power_state"`
}

type CounterDef struct {
	Key    int32  `json:"key"`
	Group  string `json:"group"`
	Name   string `json:"name"`
	Rollup string `json:"rollup"`
}

type PerfDef struct {
	// What an instance "*" expands to, per entity type and per counter (key or name); "" is the aggregate.
	Instances        map[string][]string `json:"instances"`
	CounterInstances map[string][]string `json:"counter_instances"`
	Series           []SeriesDef         `json:"series"`
	// Values of every series that no entry of Series names; empty: derived from entity, counter and instance.
	Default []int64 `json:"default"`
	// The performance manager's historicalInterval (default: the four of an installed vCenter), and how many
	// seconds the newest historical sample lags now.
	HistoricalIntervals []IntervalDef `json:"historical_intervals"`
	HistoricalDelayS    int64         `json:"historical_delay_s"`
}

type SeriesDef struct {
	Entity   string  `json:"entity"`
	Name     string  `json:"name"`
	Type     string  `json:"type"`
	Counter  Counter `json:"counter"`
	Instance string  `json:"instance"`
	Values   []int64 `json:"values"`
	Missing  bool    `json:"missing"`
}

// Counter is a counter key (number) or a counter name ("cpu.usage.average").
type Counter struct {
	Key  int32
	Name string
}

func (c *Counter) UnmarshalJSON(data []byte) error {
	if len(data) > 0 && data[0] == '"' {
		return json.Unmarshal(data, &c.Name)
	}
	return json.Unmarshal(data, &c.Key)
}

type FaultDef struct {
	Operation  string `json:"operation"`
	Type       string `json:"type"`
	Occurrence int    `json:"occurrence"`

	Fault    *SoapFaultDef `json:"fault"`
	Status   int           `json:"status"`
	Body     *string       `json:"body"`
	DelayMS  int           `json:"delay_ms"`
	CutAfter int           `json:"cut_after"`
	Omit     string        `json:"omit"`

	Hang          bool     `json:"hang"`
	TrickleMS     int      `json:"trickle_ms"`
	AnnounceExtra int      `json:"announce_extra"`
	Endless       *Endless `json:"endless"`
	seen          int
}

// Endless is `true` (an element that suits the operation) or the element to repeat, as XML text.
type Endless struct {
	Unit string
}

func (e *Endless) UnmarshalJSON(data []byte) error {
	if string(data) == "true" {
		return nil
	}
	if len(data) > 0 && data[0] == '"' {
		if err := json.Unmarshal(data, &e.Unit); err != nil {
			return err
		}
		if e.Unit != "" {
			return nil
		}
	}
	return fmt.Errorf("endless: want true or the element to repeat")
}

type SoapFaultDef struct {
	Code   string `json:"code"`
	String string `json:"string"`
	Detail string `json:"detail"`
}

// HostList is a count of generated hosts or a list of host definitions.
type HostList []HostDef

func (l *HostList) UnmarshalJSON(data []byte) error {
	var n int
	if err := json.Unmarshal(data, &n); err == nil {
		*l = make(HostList, n)
		return nil
	}
	var defs []HostDef
	if err := strictUnmarshal(data, &defs); err != nil {
		return err
	}
	*l = defs
	return nil
}

// VMList is a count of generated virtual machines or a list of names or definitions.
type VMList []VMDef

func (l *VMList) UnmarshalJSON(data []byte) error {
	var n int
	if err := json.Unmarshal(data, &n); err == nil {
		*l = make(VMList, n)
		return nil
	}
	var raw []json.RawMessage
	if err := json.Unmarshal(data, &raw); err != nil {
		return fmt.Errorf("vms: want a count or a list: %v", err)
	}
	for _, r := range raw {
		var def VMDef
		if len(r) > 0 && r[0] == '"' {
			if err := json.Unmarshal(r, &def.Name); err != nil {
				return err
			}
		} else if err := strictUnmarshal(r, &def); err != nil {
			return err
		}
		*l = append(*l, def)
	}
	return nil
}

func strictUnmarshal(data []byte, v interface{}) error {
	d := json.NewDecoder(bytes.NewReader(data))
	d.DisallowUnknownFields()
	return d.Decode(v)
}

func defaultScenario() *Scenario {
	return &Scenario{
		Username: "user",
		Password: "pass",
		Datacenters: []DatacenterDef{{
			Clusters: []ClusterDef{{Hosts: make(HostList, 2), VMs: make(VMList, 2), DAS: true}},
			Hosts:    make(HostList, 1),
		}},
	}
}

func loadScenario(path string) (*Scenario, error) {
	if path == "" {
		return defaultScenario(), nil
	}
	data, err := os.ReadFile(path)
	if err != nil {
		return nil, err
	}
	s := &Scenario{Username: "user", Password: "pass"}
	if err := strictUnmarshal(data, s); err != nil {
		return nil, fmt.Errorf("scenario %s: %v", path, err)
	}
	if err := checkIntervals(s.Perf.HistoricalIntervals, s.Perf.HistoricalDelayS); err != nil {
		return nil, fmt.Errorf("scenario %s: %v", path, err)
	}
	if s.PageCap < 0 || s.SessionIdleMS < 0 {
		return nil, fmt.Errorf("scenario %s: page_cap, session_idle_ms: want counts of at least 0", path)
	}
	if l := s.Limits; l.MaxElements < 0 || l.MaxQuerySpecs < 0 || l.MaxQueryMetrics < 0 {
		return nil, fmt.Errorf("scenario %s: limits: want counts of at least 0", path)
	}
	for i, f := range s.Faults {
		actions := 0
		for _, set := range []bool{f.Fault != nil, f.Status != 0, f.Body != nil, f.CutAfter != 0, f.Omit != "",
			f.Hang, f.TrickleMS != 0, f.AnnounceExtra != 0, f.Endless != nil} {
			if set {
				actions++
			}
		}
		if f.Operation == "" || actions > 1 || (actions == 0 && f.DelayMS == 0) {
			return nil, fmt.Errorf("scenario %s: faults[%d]: want an operation and one of fault, status, body, cut_after, omit, hang, trickle_ms, announce_extra, endless (or only delay_ms)", path, i)
		}
		if f.DelayMS < 0 || f.CutAfter < 0 || f.TrickleMS < 0 || f.AnnounceExtra < 0 {
			return nil, fmt.Errorf("scenario %s: faults[%d]: want times and byte counts of at least 0", path, i)
		}
	}
	if err := checkAPI(&s.API); err != nil {
		return nil, fmt.Errorf("scenario %s: %v", path, err)
	}
	return s, nil
}
